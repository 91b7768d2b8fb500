#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"

namespace {

constexpr char clear_screen_sequence[] = "\033[H\033[2J";

// A terminal that takes control codes: not a pipe or file, not "dumb".
bool is_smart_terminal() {
    if (!isatty(STDOUT_FILENO)) return false;
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

}  // namespace

void console_prepare() {
    // A closed standard stream would hand its number to the table file,
    // and the dialogue would then be written into it.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) (void)open("/dev/null", O_RDWR);
    }
    // A reader that goes away must not end the run: writes to it fail
    // with EPIPE instead, and those failures are ignored.
    std::signal(SIGPIPE, SIG_IGN);
}

void console_clear_screen() {
    if (is_smart_terminal()) std::fputs(clear_screen_sequence, stdout);
}

long console_read(int fd, unsigned char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t count = read(fd, buffer, size);
        if (count >= 0 || errno != EINTR) return static_cast<long>(count);
    }
}
