#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace {

constexpr int standard_output = 1;
constexpr int standard_error = 2;
constexpr char clear_screen_command[] = "cls";

// Only a real console: _isatty() also says yes for the NUL device.
bool is_console(DWORD handle_id) {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(handle_id), &mode) != 0;
}

// The C runtime's _write() takes an unsigned int count.
unsigned int chunk_of(std::size_t length) {
    return length < INT_MAX ? static_cast<unsigned int>(length) : INT_MAX;
}

// Writes all of `data`; gives the errno value of a failure, or 0.
int write_all(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const int count = _write(fd, data, chunk_of(length));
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
    // The answers are read by their own rules, so the C runtime must not
    // turn CR LF, Ctrl-Z or anything else into something of its own.
    // Standard output and error stay in text form: their LFs become CR LF.
    _setmode(platform_standard_input, _O_BINARY);
}

void platform_clear_screen() {
    // COMSPEC's interpreter runs "cls"; if it cannot, the screen stays.
    if (is_console(STD_OUTPUT_HANDLE)) (void)std::system(clear_screen_command);
}

void platform_write_output(const char* text, std::size_t length) {
    (void)write_all(standard_output, text, length);
}

void platform_write_error(const char* text, std::size_t length) {
    (void)write_all(standard_error, text, length);
}

long platform_read(PlatformFile file, unsigned char* buffer, std::size_t size) {
    return _read(file, buffer, chunk_of(size));
}

PlatformError platform_create_file(const char* name, PlatformFile& file) {
    file = _open(name, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    return file < 0 ? errno : 0;
}

PlatformError platform_write_file(PlatformFile file, const char* data, std::size_t length) {
    return write_all(file, data, length);
}

PlatformError platform_close_file(PlatformFile file) { return _close(file) == 0 ? 0 : errno; }

const char* platform_error_text(PlatformError error) { return std::strerror(error); }
