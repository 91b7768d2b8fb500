// What the program asks of the system. Each platform has one file that
// implements this; nothing else in the program touches the system.
// Every call that can fail returns a PlatformError.
#pragma once

#include <cstddef>

#include "text_rule.h"

// An open file: a descriptor on POSIX, a handle on Windows (held as a
// 32-bit value, as Windows allows) and on DOS.
typedef int PlatformFile;
// 0 for success, otherwise the platform's own error number (an errno value,
// a GetLastError code or a DOS error code), which platform_error_text()
// puts into words.
typedef int PlatformError;

// "orvantis: ", which every message line begins with, DOS's own at an
// Abort too.
extern const char message_prefix[];

// The process's start-up: makes it safe to run the dialogue in, whatever
// it inherited, so that closed standard streams cannot be taken by the
// table file, and nothing that the console or a limit does ends the run
// without a word. Ends the program at once where the system cannot run it
// (DOS 1, on DOS).
void platform_start_up();

// Clears the screen when standard output is one that can be cleared;
// otherwise leaves the output untouched. Never fails the run.
void platform_clear_screen();

// Console output, unbuffered and best effort: a full or vanished console
// must not change what reaches the table file. Each LF goes out in the
// console's own form (CR LF on Windows and DOS).
void platform_write_output(const char* text, std::size_t length);
void platform_write_error(const char* text, std::size_t length);

// Standard input as the answers are read from it: its file, a read-ahead
// buffer as large as the platform affords (and its console takes), and
// the rule of the text typed into it.
struct PlatformInput {
    PlatformFile file;
    unsigned char* buffer;
    std::size_t capacity;
    TextRule text_rule;
};
// Fails where standard input can never be read (open for writing only,
// or on POSIX a directory), before anything is written. A standard input
// that is closed reads as the end of the input.
PlatformError platform_standard_input(PlatformInput& input);

// Reads up to `size` bytes into `buffer`, waiting until some are there;
// `count` is 0 at the end of the input.
PlatformError platform_read(PlatformFile file, unsigned char* buffer, std::size_t size, std::size_t& count);

// The standard stream that is the file `name` itself, which creating it
// would empty: standard output, which would write the dialogue into the
// table, or standard input, which would read the table back as answers.
// DOS cannot tell two handles onto one file apart, and says neither.
enum StandardStream { no_standard_stream, standard_input_stream, standard_output_stream };
StandardStream platform_stream_on_file(const char* name);

// Creates `name` for writing, or empties it if it exists; refused while
// another run of the program has it open.
PlatformError platform_create_file(const char* name, PlatformFile& file);
// Writes all `length` bytes, or fails.
PlatformError platform_write_file(PlatformFile file, const char* data, std::size_t length);
// Closes the file once what was written is on the disk, and fails where
// the file does not then hold the `length` bytes of `written` alone, read
// back (or, where it cannot be read, is not of that length): another
// process wrote it too. A device or a FIFO is taken as it is.
PlatformError platform_close_file(PlatformFile file, const char* written, std::size_t length);

// The reason for `error`, in the platform's own words.
const char* platform_error_text(PlatformError error);
