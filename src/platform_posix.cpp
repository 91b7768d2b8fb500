#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace {

constexpr int standard_output = STDOUT_FILENO;
constexpr int standard_error = STDERR_FILENO;
constexpr char clear_screen_sequence[] = "\033[H\033[2J";
constexpr mode_t new_file_mode = 0666;  // less the umask

// A terminal that takes control codes: not a pipe or file, not "dumb".
bool is_smart_terminal() {
    if (!isatty(standard_output)) return false;
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

// Writes all of `data`, resuming after signals and short writes; gives
// the errno value of a failure, or 0.
int write_all(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t count = write(fd, data, length);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return errno;
        if (count == 0) return EIO;  // no progress: never loop for ever
        data += count;
        length -= static_cast<std::size_t>(count);
    }
    return 0;
}

}  // namespace

unsigned char platform_input_buffer[128 * 1024];
extern const std::size_t platform_input_buffer_size = sizeof platform_input_buffer;
extern const bool platform_text_is_utf8 = true;

void platform_prepare() {
    // A closed standard stream would hand its number to the table file,
    // and the dialogue would then be written into it. An open takes the
    // lowest free number, so /dev/null fills the closed ones.
    int fd;
    do fd = open("/dev/null", O_RDWR);
    while (fd >= 0 && fd <= STDERR_FILENO);
    if (fd > STDERR_FILENO) (void)close(fd);
    // A reader that goes away must not end the run: writes to it fail
    // with EPIPE instead, and those failures are ignored.
    std::signal(SIGPIPE, SIG_IGN);
}

void platform_clear_screen() {
    if (is_smart_terminal()) platform_write_output(clear_screen_sequence, sizeof clear_screen_sequence - 1);
}

void platform_write_output(const char* text, std::size_t length) {
    (void)write_all(standard_output, text, length);
}

void platform_write_error(const char* text, std::size_t length) {
    (void)write_all(standard_error, text, length);
}

long platform_read(PlatformFile file, unsigned char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t count = read(file, buffer, size);
        if (count >= 0 || errno != EINTR) return static_cast<long>(count);
    }
}

PlatformError platform_create_file(const char* name, PlatformFile& file) {
    file = open(name, O_WRONLY | O_CREAT | O_TRUNC, new_file_mode);
    return file < 0 ? errno : 0;
}

PlatformError platform_write_file(PlatformFile file, const char* data, std::size_t length) {
    return write_all(file, data, length);
}

PlatformError platform_close_file(PlatformFile file) { return close(file) == 0 ? 0 : errno; }

const char* platform_error_text(PlatformError error) { return std::strerror(error); }
