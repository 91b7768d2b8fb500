#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "console.h"

namespace {

constexpr char clear_screen_command[] = "cls";

// Only a real console: _isatty() also says yes for the NUL device.
bool is_console(DWORD handle_id) {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(handle_id), &mode) != 0;
}

}  // namespace

void console_prepare() {
    // The answers are read by their own rules, so the C runtime must not
    // turn CR LF, Ctrl-Z or anything else into something of its own.
    _setmode(_fileno(stdin), _O_BINARY);
}

void console_clear_screen() {
    // COMSPEC's interpreter runs "cls"; if it cannot, the screen stays.
    if (is_console(STD_OUTPUT_HANDLE)) (void)std::system(clear_screen_command);
}

long console_read(int fd, unsigned char* buffer, std::size_t size) {
    const unsigned int chunk = size < INT_MAX ? static_cast<unsigned int>(size) : INT_MAX;
    return _read(fd, buffer, chunk);
}
