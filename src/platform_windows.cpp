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
constexpr std::size_t system_error_text_capacity = 256;
// What a run stopped by Ctrl-C or Ctrl-Break ends with, as on DOS.
constexpr UINT exit_interrupted = 255;

unsigned char input_buffer[128 * 1024];
unsigned char console_lead_bytes[lead_byte_set_size];

// A PlatformError is an errno value, or a Windows system error code
// negated, for a failure that the C runtime's errno would misname.
PlatformError system_error(DWORD code) { return -static_cast<PlatformError>(code); }

// Ctrl-C or Ctrl-Break ends the run with the status of a run that did not
// write its file; the lines written so far stay, as each went to the
// system whole. Other events (the console closed, a logoff) go on to the
// next handler.
BOOL WINAPI end_on_break(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    ExitProcess(exit_interrupted);
}

// Where `handle` is a file on a disk: its volume and its index there.
bool disk_file_identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION& identity) {
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &identity);
}

// Whether the standard stream `handle_id` is the file of `identity`.
bool is_same_file(DWORD handle_id, const BY_HANDLE_FILE_INFORMATION& identity) {
    BY_HANDLE_FILE_INFORMATION stream;
    return disk_file_identity(GetStdHandle(handle_id), stream) &&
           stream.dwVolumeSerialNumber == identity.dwVolumeSerialNumber &&
           stream.nFileIndexHigh == identity.nFileIndexHigh && stream.nFileIndexLow == identity.nFileIndexLow;
}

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

void platform_start_up() {
    // The answers are read by their own rules, so the C runtime must not
    // turn CR LF, Ctrl-Z or anything else into something of its own.
    // Standard output and error stay in text form: their LFs become CR LF.
    _setmode(standard_input, _O_BINARY);
    (void)SetConsoleCtrlHandler(end_on_break, TRUE);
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

PlatformError platform_standard_input(PlatformInput& input) {
    // Redirected input is taken as UTF-8.
    if (!is_console(STD_INPUT_HANDLE))
        input = {standard_input, input_buffer, sizeof input_buffer, {encoding_utf8, nullptr}};
    else
        input = {standard_input, input_buffer, console_read_size, console_text_rule()};
    return 0;
}

PlatformError platform_read(PlatformFile file, unsigned char* buffer, std::size_t size, std::size_t& count) {
    const int got = _read(file, buffer, clamp_to_int_max(size));
    if (got < 0) return errno;
    count = static_cast<std::size_t>(got);
    return 0;
}

StandardStream platform_stream_on_file(const char* name) {
    // Opened for no access and sharing everything, so as to disturb no one
    // who holds it; a directory of that name is not opened at all.
    const HANDLE file = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return no_standard_stream;
    BY_HANDLE_FILE_INFORMATION identity;
    const bool known = disk_file_identity(file, identity);
    (void)CloseHandle(file);
    if (!known) return no_standard_stream;
    if (is_same_file(STD_OUTPUT_HANDLE, identity)) return standard_output_stream;
    if (is_same_file(STD_INPUT_HANDLE, identity)) return standard_input_stream;
    return no_standard_stream;
}

PlatformError platform_create_file(const char* name, PlatformFile& file) {
    // Writing is not shared: a file that another program has open for
    // writing, or holds without sharing, is refused, and told as the
    // system tells it, not as the C runtime's "Permission denied".
    file = _sopen(name, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _SH_DENYWR, _S_IREAD | _S_IWRITE);
    if (file >= 0) return 0;
    return _doserrno == ERROR_SHARING_VIOLATION ? system_error(ERROR_SHARING_VIOLATION) : errno;
}

PlatformError platform_write_file(PlatformFile file, const char* data, std::size_t length) {
    return write_all(file, data, length);
}

PlatformError platform_close_file(PlatformFile file) {
    // The run's status promises the lines are on the disk; what has no
    // buffers to flush (ERROR_INVALID_FUNCTION) has nothing to lose.
    PlatformError error = 0;
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file))) &&
        GetLastError() != ERROR_INVALID_FUNCTION)
        error = system_error(GetLastError());
    if (_close(file) != 0 && error == 0) error = errno;
    return error;
}

const char* platform_error_text(PlatformError error) {
    if (error >= 0) return std::strerror(error);
    // The system's own words, without the line end and full stop that
    // they come with.
    static char text[system_error_text_capacity];
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(-error), 0, text, sizeof text, nullptr);
    if (length == 0) return "Unknown system error";
    std::size_t end = length;
    while (end > 0 && std::strchr(".\r\n ", text[end - 1]) != nullptr) --end;
    text[end] = '\0';
    return text;
}
