// DOS 2.0 or later, through its services alone: there is no C library.

#include <cstring>

#include "dos/services.h"
#include "platform.h"

extern "C" char __program_end[];  // from the linker script: the stack's end

namespace {

constexpr dos::Handle standard_output = 1;
constexpr dos::Handle standard_error = 2;
constexpr std::size_t paragraph_size = 16;
constexpr std::size_t console_chunk_size = 128;
constexpr unsigned short largest_transfer = 0xFFFF;

constexpr char interpreter_variable[] = "COMSPEC=";
constexpr std::size_t interpreter_variable_length = sizeof interpreter_variable - 1;
constexpr std::size_t interpreter_path_capacity = 128;
constexpr unsigned short environment_max_size = 32 * 1024;
// The interpreter's command tail: its length, the text and a CR.
constexpr char clear_screen_tail[] = "\x07 /C CLS\r";
// What the interpreter is given as its two FCBs: no drive, no name.
constexpr char blank_fcb[16] = {0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// DOS's code for "insufficient disk space"; DOS 2 itself reports a full
// disk only as a write that puts fewer bytes than asked.
constexpr dos::Error disk_full = 0x27;
constexpr const char* error_texts[] = {
    nullptr,  // not an error
    "Invalid function",
    "File not found",
    "Path not found",
    "Too many open files",
    "Access denied",
    "Invalid handle",
    "Memory control blocks destroyed",
    "Insufficient memory",
    "Invalid memory block address",
    "Invalid environment",
    "Invalid format",
    "Invalid access code",
    "Invalid data",
    nullptr,  // reserved
    "Invalid drive",
    "Attempt to remove the current directory",
    "Not same device",
    "No more files",
};
constexpr char disk_full_text[] = "Disk full";
constexpr char unknown_error_prefix[] = "DOS error ";

// Writes `text` to a console handle with each LF as CR LF, as DOS text
// has it; the console is best effort, so failures are not looked at.
void write_console(dos::Handle handle, const char* text, std::size_t length) {
    char chunk[console_chunk_size];
    std::size_t used = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') chunk[used++] = '\r';
        chunk[used++] = text[i];
        if (used >= sizeof chunk - 1 || i + 1 == length) {
            unsigned short written;
            (void)dos::write(handle, chunk, static_cast<unsigned short>(used), written);
            used = 0;
        }
    }
}

bool output_is_console() {
    constexpr unsigned short console = dos::device_is_character_device | dos::device_is_console_output;
    unsigned short information;
    return dos::device_information(standard_output, information) == 0 && (information & console) == console;
}

// Copies the value of COMSPEC into `path`; false if there is none, or it
// does not fit.
bool find_interpreter(char (&path)[interpreter_path_capacity]) {
    const dos::Segment environment = dos::read_far_word(dos::own_segment(), dos::psp_environment_segment);
    if (environment == 0) return false;
    // The environment is "NAME=value" strings, each ended by a zero byte,
    // and an empty one after the last.
    unsigned short at = 0;
    while (at < environment_max_size && dos::read_far_byte(environment, at) != 0) {
        std::size_t matched = 0;
        while (matched < interpreter_variable_length &&
               dos::read_far_byte(environment, static_cast<unsigned short>(at + matched)) ==
                   interpreter_variable[matched]) {
            ++matched;
        }
        at = static_cast<unsigned short>(at + matched);
        if (matched == interpreter_variable_length) {
            for (std::size_t length = 0; length < sizeof path; ++length, ++at) {
                path[length] = static_cast<char>(dos::read_far_byte(environment, at));
                if (path[length] == '\0') return length > 0;
            }
            return false;
        }
        while (at < environment_max_size && dos::read_far_byte(environment, at) != 0) ++at;
        ++at;
    }
    return false;
}

}  // namespace

// 4 KiB: a whole program lives in one 64 KiB segment.
unsigned char platform_input_buffer[4 * 1024];
extern const std::size_t platform_input_buffer_size = sizeof platform_input_buffer;
extern const bool platform_text_is_utf8 = false;

void platform_prepare() {
    // DOS gives a .COM program all free memory; it keeps only what it
    // uses, so that the interpreter that clears the screen has room.
    const std::size_t kept =
        (reinterpret_cast<std::size_t>(__program_end) + paragraph_size - 1) / paragraph_size;
    (void)dos::resize_memory(static_cast<unsigned short>(kept));
}

void platform_clear_screen() {
    // Redirected output holds the dialogue alone; no COMSPEC, or one that
    // cannot be run, leaves the screen as it was.
    if (!output_is_console()) return;
    char interpreter[interpreter_path_capacity];
    if (!find_interpreter(interpreter)) return;
    const dos::Segment segment = dos::own_segment();
    const dos::ExecParameters parameters{
        0,       dos::offset_of(clear_screen_tail), segment, dos::offset_of(blank_fcb),
        segment, dos::offset_of(blank_fcb),         segment};
    (void)dos::exec(interpreter, parameters);
}

void platform_write_output(const char* text, std::size_t length) {
    write_console(standard_output, text, length);
}

void platform_write_error(const char* text, std::size_t length) {
    write_console(standard_error, text, length);
}

long platform_read(PlatformFile file, unsigned char* buffer, std::size_t size) {
    unsigned short count;
    const auto asked = static_cast<unsigned short>(size < largest_transfer ? size : largest_transfer);
    if (dos::read(static_cast<dos::Handle>(file), buffer, asked, count) != 0) return -1;
    return count;
}

PlatformError platform_create_file(const char* name, PlatformFile& file) {
    dos::Handle handle;
    const dos::Error error = dos::create_file(name, handle);
    if (error == 0) file = handle;
    return error;
}

// A table line is never empty, and at most a few dozen bytes long.
PlatformError platform_write_file(PlatformFile file, const char* data, std::size_t length) {
    unsigned short written;
    const dos::Error error =
        dos::write(static_cast<dos::Handle>(file), data, static_cast<unsigned short>(length), written);
    if (error != 0) return error;
    return written < length ? disk_full : 0;
}

PlatformError platform_close_file(PlatformFile file) {
    return dos::close_file(static_cast<dos::Handle>(file));
}

const char* platform_error_text(PlatformError error) {
    constexpr int known = sizeof error_texts / sizeof error_texts[0];
    if (error > 0 && error < known && error_texts[error] != nullptr) return error_texts[error];
    if (error == disk_full) return disk_full_text;
    // "DOS error 83": the prefix, then the number's digits.
    static char text[sizeof unknown_error_prefix + 5];
    std::memcpy(text, unknown_error_prefix, sizeof unknown_error_prefix - 1);
    char digits[5];
    int count = 0;
    for (unsigned value = static_cast<unsigned short>(error); count == 0 || value > 0; value /= 10) {
        digits[count++] = static_cast<char>('0' + value % 10);
    }
    char* at = text + sizeof unknown_error_prefix - 1;
    while (count > 0) *at++ = digits[--count];
    *at = '\0';
    return text;
}
