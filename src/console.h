// The platform's console: what differs between POSIX and Windows.
#pragma once

#include <cstddef>

// Readies the standard streams for the dialogue: afterwards standard
// input gives raw bytes and a broken console cannot stop the run.
void console_prepare();

// Clears the screen when standard output is a terminal that can be
// cleared; otherwise leaves the output untouched. Never fails the run.
void console_clear_screen();

// Reads up to `size` bytes from `fd`; returns the count, 0 at end of
// file, or -1 on an error.
long console_read(int fd, unsigned char* buffer, std::size_t size);
