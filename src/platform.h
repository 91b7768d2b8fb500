// What the program asks of the system. Each platform has one file that
// implements this; nothing else in the program touches the system.
#pragma once

#include <cstddef>

// An open file: a descriptor on POSIX and Windows, a handle on DOS.
using PlatformFile = int;
// 0 for success, otherwise the platform's own error number (an errno value
// or a DOS error code), which platform_error_text() puts into words.
using PlatformError = int;

constexpr PlatformFile platform_standard_input = 0;

// Readies the process for the dialogue: afterwards standard input gives
// raw bytes and a broken console cannot stop the run.
void platform_prepare();

// Clears the screen when standard output is one that can be cleared;
// otherwise leaves the output untouched. Never fails the run.
void platform_clear_screen();

// Console output, unbuffered and best effort: a full or vanished console
// must not change what reaches the table file. Each LF goes out in the
// console's own form (CR LF on Windows and DOS).
void platform_write_output(const char* text, std::size_t length);
void platform_write_error(const char* text, std::size_t length);

// Standard input's read-ahead buffer, as large as the platform affords.
extern unsigned char platform_input_buffer[];
extern const std::size_t platform_input_buffer_size;
// Whether typed text is UTF-8, whose characters a cut must not split; on
// DOS every byte is a character of its code page.
extern const bool platform_text_is_utf8;

// Reads up to `size` bytes; returns the count, 0 at end of file, or -1 on
// an error.
long platform_read(PlatformFile file, unsigned char* buffer, std::size_t size);

// Creates `name` for writing, or empties it if it exists.
PlatformError platform_create_file(const char* name, PlatformFile& file);
// Writes all `length` bytes, or fails.
PlatformError platform_write_file(PlatformFile file, const char* data, std::size_t length);
PlatformError platform_close_file(PlatformFile file);

// The reason for `error`, in the platform's own words.
const char* platform_error_text(PlatformError error);
