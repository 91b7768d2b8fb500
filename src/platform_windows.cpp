#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform.h"

namespace {

constexpr int standard_input = 0;
constexpr int standard_output = 1;
constexpr int standard_error = 2;
constexpr wchar_t interpreter_variable[] = L"COMSPEC";
constexpr wchar_t clear_screen_arguments[] = L" /c cls";
constexpr DWORD interpreter_path_capacity = MAX_PATH;
constexpr UINT utf8_code_page = 65001;
// Windows 7 and earlier fail a console read of a large buffer.
constexpr std::size_t console_read_size = 4 * 1024;

unsigned char input_buffer[128 * 1024];
unsigned char console_lead_bytes[lead_byte_set_size];

// Only a real console: _isatty() also says yes for the NUL device.
bool is_console(DWORD handle_id) {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(handle_id), &mode) != 0;
}

// The C runtime's _read() and _write() take an unsigned int count but
// return an int, so a count is kept within INT_MAX.
unsigned int clamp_to_int_max(std::size_t length) {
    return length < INT_MAX ? static_cast<unsigned int>(length) : INT_MAX;
}

// Writes all of `data`; gives the errno value of a failure, or 0. The
// POSIX platform's loop has the same shape around another call, with
// other counts and errors (EINTR); one loop for both would need an #if or
// the call passed in.
int write_all(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const int count = _write(fd, data, clamp_to_int_max(length));
        if (count < 0) return errno;
        if (count == 0) return EIO;  // no progress: never loop for ever
        data += count;
        length -= static_cast<std::size_t>(count);
    }
    return 0;
}

// A path that names its drive or server, so that nothing is looked up in
// the current directory or along PATH.
bool is_full_path(const wchar_t* path) {
    const bool drive = ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
                       path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
    const bool unc = path[0] == L'\\' && path[1] == L'\\';
    return drive || unc;
}

// Typed text at a console comes in its input code page.
TextRule console_text_rule() {
    const UINT code_page = GetConsoleCP();
    if (code_page == utf8_code_page) return {encoding_utf8, nullptr};
    bool has_lead_bytes = false;
    for (unsigned byte = 0; byte < 256; ++byte) {
        if (IsDBCSLeadByteEx(code_page, static_cast<BYTE>(byte))) {
            add_lead_byte(console_lead_bytes, static_cast<unsigned char>(byte));
            has_lead_bytes = true;
        }
    }
    if (has_lead_bytes) return {encoding_double_byte, console_lead_bytes};
    return {encoding_single_byte, nullptr};
}

}  // namespace

void platform_guard_process() {
    // The answers are read by their own rules, so the C runtime must not
    // turn CR LF, Ctrl-Z or anything else into something of its own.
    // Standard output and error stay in text form: their LFs become CR LF.
    _setmode(standard_input, _O_BINARY);
}

void platform_clear_screen() {
    // Only COMSPEC's interpreter, named by its full path, runs "cls": no
    // search may find a cmd.exe planted in the current directory. Without
    // one, or if it cannot run, the screen stays.
    if (!is_console(STD_OUTPUT_HANDLE)) return;
    wchar_t interpreter[interpreter_path_capacity];
    const DWORD length =
        GetEnvironmentVariableW(interpreter_variable, interpreter, interpreter_path_capacity);
    if (length == 0 || length >= interpreter_path_capacity || !is_full_path(interpreter)) return;
    // "PATH" /c cls: the path quoted, as it may hold spaces.
    wchar_t command_line[interpreter_path_capacity + sizeof clear_screen_arguments / sizeof(wchar_t) + 2];
    command_line[0] = L'"';
    std::memcpy(command_line + 1, interpreter, length * sizeof(wchar_t));
    command_line[length + 1] = L'"';
    std::memcpy(command_line + length + 2, clear_screen_arguments, sizeof clear_screen_arguments);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(interpreter, command_line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return;
    }
    (void)WaitForSingleObject(process.hProcess, INFINITE);
    (void)CloseHandle(process.hThread);
    (void)CloseHandle(process.hProcess);
}

void platform_write_output(const char* text, std::size_t length) {
    (void)write_all(standard_output, text, length);
}

void platform_write_error(const char* text, std::size_t length) {
    (void)write_all(standard_error, text, length);
}

PlatformInput platform_standard_input() {
    // Redirected input is taken as UTF-8.
    if (!is_console(STD_INPUT_HANDLE))
        return {standard_input, input_buffer, sizeof input_buffer, {encoding_utf8, nullptr}};
    return {standard_input, input_buffer, console_read_size, console_text_rule()};
}

PlatformError platform_read(PlatformFile file, unsigned char* buffer, std::size_t size, std::size_t& count) {
    const int got = _read(file, buffer, clamp_to_int_max(size));
    if (got < 0) return errno;
    count = static_cast<std::size_t>(got);
    return 0;
}

// A standard output redirected into the file is open for writing, which
// the create below does not share: it fails instead.
bool platform_output_is_file(const char*) { return false; }

PlatformError platform_create_file(const char* name, PlatformFile& file) {
    // Writing is not shared: a file that something else has open for
    // writing, standard output redirected into it among them, is refused.
    file = _sopen(name, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _SH_DENYWR, _S_IREAD | _S_IWRITE);
    return file < 0 ? errno : 0;
}

PlatformError platform_write_file(PlatformFile file, const char* data, std::size_t length) {
    return write_all(file, data, length);
}

PlatformError platform_close_file(PlatformFile file) { return _close(file) == 0 ? 0 : errno; }

const char* platform_error_text(PlatformError error) { return std::strerror(error); }
