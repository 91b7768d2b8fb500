#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform.h"

namespace {

constexpr int standard_input = STDIN_FILENO;
constexpr int standard_output = STDOUT_FILENO;
constexpr int standard_error = STDERR_FILENO;
constexpr int first_free_descriptor = STDERR_FILENO + 1;
constexpr char clear_screen_sequence[] = "\033[H\033[2J";
constexpr mode_t new_file_mode = 0666;  // less the umask

unsigned char input_buffer[128 * 1024];

// A terminal that takes control codes: not a pipe or file, not "dumb".
// (A string_view compares inline: each C library function that the
// program imports costs its start-up a symbol lookup.)
bool is_smart_terminal() {
    if (!isatty(standard_output)) return false;
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

// Writes all of `data`, resuming after signals and short writes; gives
// the errno value of a failure, or 0. (The Windows platform has a loop of
// the same shape around _write, which counts in int and has no EINTR.)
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

// Waits until `fd` can be read, for a descriptor left non-blocking by
// whoever shares it; its flags are theirs too, so they stay as they are.
int wait_readable(int fd) {
    pollfd request{fd, POLLIN, 0};
    while (poll(&request, 1, -1) < 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// The file `fd` moved to a number above the standard streams', so that
// nothing meant for the console can reach it; -1, with errno, if it was
// not open or cannot move.
int above_standard_streams(int fd) {
    if (fd < 0 || fd >= first_free_descriptor) return fd;
    const int moved = fcntl(fd, F_DUPFD, first_free_descriptor);
    const int error = errno;
    (void)close(fd);
    errno = error;
    return moved;
}

}  // namespace

void platform_guard_process() {
    // A closed standard stream would hand its number to the table file.
    // An open takes the lowest free number, so /dev/null fills the closed
    // ones; where there is no /dev/null, the table file moves up itself.
    int fd;
    do fd = open("/dev/null", O_RDWR);
    while (fd >= 0 && fd < first_free_descriptor);
    if (fd >= first_free_descriptor) (void)close(fd);
    // A reader that goes away must not end the run: writes to it fail
    // with EPIPE instead, and those failures are ignored. Likewise a write
    // past the file-size limit fails with EFBIG, which is told.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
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

PlatformInput platform_standard_input() {
    return {standard_input, input_buffer, sizeof input_buffer, {encoding_utf8, nullptr}};
}

PlatformError platform_read(PlatformFile file, unsigned char* buffer, std::size_t size, std::size_t& count) {
    for (;;) {
        const ssize_t got = read(file, buffer, size);
        if (got >= 0) {
            count = static_cast<std::size_t>(got);
            return 0;
        }
        if (errno == EINTR) continue;
        // A standard input that was closed, and that no /dev/null could
        // fill, has no input: as /dev/null, it reads as the end.
        if (errno == EBADF && file == standard_input) {
            count = 0;
            return 0;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
        if (const int error = wait_readable(file)) return error;
    }
}

bool platform_output_is_file(const char* name) {
    // One call for both, as each C library function imported costs the
    // start-up a symbol lookup.
    struct stat output, file;
    return fstatat(standard_output, "", &output, AT_EMPTY_PATH) == 0 && S_ISREG(output.st_mode) &&
           fstatat(AT_FDCWD, name, &file, 0) == 0 && output.st_dev == file.st_dev &&
           output.st_ino == file.st_ino;
}

PlatformError platform_create_file(const char* name, PlatformFile& file) {
    // Non-blocking, so that a FIFO with no reader fails with ENXIO rather
    // than waiting for one for ever; the writes then block as usual.
    const int fd =
        above_standard_streams(open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, new_file_mode));
    if (fd < 0) return errno;
    // O_NONBLOCK is the one status flag that the file was opened with.
    if (fcntl(fd, F_SETFL, 0) < 0) {
        const int error = errno;
        (void)close(fd);
        return error;
    }
    file = fd;
    return 0;
}

PlatformError platform_write_file(PlatformFile file, const char* data, std::size_t length) {
    return write_all(file, data, length);
}

PlatformError platform_close_file(PlatformFile file) { return close(file) == 0 ? 0 : errno; }

const char* platform_error_text(PlatformError error) { return std::strerror(error); }
