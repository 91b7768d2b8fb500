// Windows, through Win32 and two calls of ntdll.dll (NtQueryObject,
// NtQueryInformationFile), which tell what Win32 does not: the C runtime's
// file layer would misname failures, and its start-up would split a
// command line that the program never reads. The program starts at
// windows/start.S.

#include <windows.h>
#include <winternl.h>

#include <cstring>

#include "console_text.h"
#include "platform.h"

namespace {

constexpr wchar_t interpreter_variable[] = L"COMSPEC";
constexpr wchar_t clear_screen_arguments[] = L" /c cls";
constexpr DWORD interpreter_path_capacity = MAX_PATH;
constexpr UINT utf8_code_page = 65001;
// Windows 7 and earlier fail a console read of a large buffer.
constexpr std::size_t console_read_size = 4096;  // 4 KiB
// What one ReadFile or WriteFile moves at most: a DWORD count.
constexpr std::size_t largest_transfer = 1u << 30;
constexpr std::size_t file_name_capacity = MAX_PATH;
constexpr std::size_t system_error_text_capacity = 256;
// The words for an error that the system has none for: "system error "
// and its number.
constexpr char unknown_error_text[] = "system error ";
// What a run stopped by Ctrl-C or Ctrl-Break ends with, as on DOS.
constexpr UINT exit_interrupted = 255;
// FILE_READ_DATA in a handle's granted access: the handle can be read.
constexpr ACCESS_MASK read_access = FILE_READ_DATA;
// The close's failure where the file does not hold what this run wrote
// alone: another process wrote it too. Windows has no code for it; this
// one has the bit that Windows leaves to applications' own codes.
constexpr PlatformError file_changed = 0x20000001;
constexpr char file_changed_text[] = "File was written by another process";
// What the table file is read back in: more than it holds, so that one
// read takes it all, and the next finds its end.
constexpr DWORD read_back_chunk = 256;

unsigned char input_buffer[128 * 1024];
unsigned char console_lead_bytes[lead_byte_set_size];

// A PlatformFile holds a handle as Windows allows a 32-bit one to be held,
// sign-extended back.
HANDLE handle_of(PlatformFile file) { return LongToHandle(file); }
PlatformFile file_of(HANDLE handle) { return HandleToLong(handle); }

// A standard handle that is there at all: a process started without one
// has NULL or INVALID_HANDLE_VALUE.
HANDLE standard_handle(DWORD handle_id) {
    const HANDLE handle = GetStdHandle(handle_id);
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

// Ctrl-C or Ctrl-Break ends the run with the status of a run that did not
// write its file; the lines written so far stay, as each went to the
// system whole. Other events (the console closed, a logoff) go on to the
// next handler.
BOOL WINAPI end_on_break(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    ExitProcess(exit_interrupted);
}

// A file on a disk: its index on its volume and the volume, where the
// system can tell it; its size and last write, which stand in for an
// unknown volume.
struct FileIdentity {
    ULONGLONG index;
    DWORD volume;
    bool volume_known;
    LARGE_INTEGER size;
    FILETIME last_write;
};

// Where `handle` is a file on a disk, its identity. wine gives a Unix
// process's redirected descriptors handles whose volume it cannot tell
// (GetFileInformationByHandle and the volume's own query fail on them);
// their index alone is then asked of the file system.
bool disk_file_identity(HANDLE handle, FileIdentity& identity) {
    if (handle == nullptr || GetFileType(handle) != FILE_TYPE_DISK) return false;
    FILETIME created, accessed;
    if (!GetFileSizeEx(handle, &identity.size) ||
        !GetFileTime(handle, &created, &accessed, &identity.last_write))
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(handle, &information)) {
        identity.index = static_cast<ULONGLONG>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
        identity.volume = information.dwVolumeSerialNumber;
        identity.volume_known = true;
        return true;
    }
    IO_STATUS_BLOCK status;
    FILE_INTERNAL_INFORMATION internal;
    if (!NT_SUCCESS(
            NtQueryInformationFile(handle, &status, &internal, sizeof internal, FileInternalInformation)))
        return false;
    identity.index = static_cast<ULONGLONG>(internal.IndexNumber.QuadPart);
    identity.volume = 0;
    identity.volume_known = false;
    return true;
}

// Whether the standard stream `handle_id` is the file of `identity`: the
// same index, on the same volume. Two volumes may hold the same index, so
// where a volume is unknown, the file must also be of the same size and
// last written at the same 100 ns.
bool is_same_file(DWORD handle_id, const FileIdentity& identity) {
    FileIdentity stream;
    if (!disk_file_identity(standard_handle(handle_id), stream) || stream.index != identity.index)
        return false;
    if (stream.volume_known && identity.volume_known) return stream.volume == identity.volume;
    return stream.size.QuadPart == identity.size.QuadPart &&
           CompareFileTime(&stream.last_write, &identity.last_write) == 0;
}

// Only a real console: the NUL device is a character device too.
bool is_console(HANDLE handle) {
    DWORD mode;
    return handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

// Whether the handle was opened without the right to read, which every
// read of it would be refused; where the system does not say, it may be.
bool is_write_only(HANDLE handle) {
    PUBLIC_OBJECT_BASIC_INFORMATION information;
    return NT_SUCCESS(
               NtQueryObject(handle, ObjectBasicInformation, &information, sizeof information, nullptr)) &&
           (information.GrantedAccess & read_access) == 0;
}

// The error of a read of no bytes from `handle`, which takes nothing, or
// 0: a file that fails it can never be read. wine's handles of a folder and
// of a file open for writing only, which nothing else tells, fail it with
// words that say neither; Windows' own for them are "Access denied". Only
// a disk file is tried, as a pipe's read may wait.
DWORD read_of_nothing_error(HANDLE handle) {
    if (GetFileType(handle) != FILE_TYPE_DISK) return 0;
    unsigned char none;
    DWORD got;
    if (ReadFile(handle, &none, 0, &got, nullptr)) return 0;
    const DWORD error = GetLastError();
    return error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_HANDLE ? ERROR_ACCESS_DENIED : error;
}

// Where `handle` is a file on a disk, whether it holds the `length` bytes
// of `written` alone, read back from its start: 0, file_changed, or the
// system's error.
DWORD disk_file_holds_alone(HANDLE handle, const char* written, std::size_t length) {
    if (GetFileType(handle) != FILE_TYPE_DISK) return 0;
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN)) return GetLastError();
    char chunk[read_back_chunk];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(handle, chunk, sizeof chunk, &got, nullptr)) return GetLastError();
        if (got == 0) return length == 0 ? 0 : file_changed;
        if (got > length || std::memcmp(chunk, written, got) != 0) return file_changed;
        written += got;
        length -= got;
    }
}

DWORD transfer_size(std::size_t length) {
    return static_cast<DWORD>(length < largest_transfer ? length : largest_transfer);
}

// Writes all of `data`, resuming after short writes; gives the system's
// error, or 0.
DWORD write_all(HANDLE handle, const char* data, std::size_t length) {
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, data, transfer_size(length), &written, nullptr)) return GetLastError();
        if (written == 0) return ERROR_WRITE_FAULT;  // no progress: never loop for ever
        data += written;
        length -= written;
    }
    return 0;
}

// Writes `text` to a console stream, best effort.
void write_console(DWORD handle_id, const char* text, std::size_t length) {
    const HANDLE handle = standard_handle(handle_id);
    if (handle != nullptr) write_console_text(file_of(handle), text, length);
}

// `name`, which is ASCII, as the wide name that CreateFileW takes; false
// where it does not fit or is not ASCII.
bool wide_name(const char* name, wchar_t (&wide)[file_name_capacity]) {
    std::size_t i = 0;
    for (; name[i] != '\0'; ++i) {
        const unsigned char byte = static_cast<unsigned char>(name[i]);
        if (byte >= 0x80 || i + 1 >= file_name_capacity) return false;
        wide[i] = byte;
    }
    wide[i] = L'\0';
    return true;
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
    if (code_page == utf8_code_page) return {utf8_cut_length, nullptr};
    bool has_lead_bytes = false;
    for (unsigned byte = 0; byte < 256; ++byte) {
        if (IsDBCSLeadByteEx(code_page, static_cast<BYTE>(byte))) {
            add_lead_byte(console_lead_bytes, static_cast<unsigned char>(byte));
            has_lead_bytes = true;
        }
    }
    if (has_lead_bytes) return {double_byte_cut_length, console_lead_bytes};
    return {single_byte_cut_length, nullptr};
}

}  // namespace

void write_console_chunk(int handle, const char* chunk, std::size_t length) {
    (void)write_all(handle_of(handle), chunk, length);
}

void platform_start_up() { (void)SetConsoleCtrlHandler(end_on_break, TRUE); }

void platform_clear_screen() {
    // Only COMSPEC's interpreter, named by its full path, runs "cls": no
    // search may find a cmd.exe planted in the current directory. Without
    // one, or if it cannot run, the screen stays.
    if (!is_console(standard_handle(STD_OUTPUT_HANDLE))) return;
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
    write_console(STD_OUTPUT_HANDLE, text, length);
}

void platform_write_error(const char* text, std::size_t length) {
    write_console(STD_ERROR_HANDLE, text, length);
}

PlatformError platform_standard_input(PlatformInput& input) {
    // No standard input, or an invalid one, reads as the end of the input;
    // redirected input is taken as UTF-8. Only a failure of the call
    // itself sets the error.
    SetLastError(ERROR_SUCCESS);
    const HANDLE handle = standard_handle(STD_INPUT_HANDLE);
    if (handle == nullptr && GetLastError() != ERROR_SUCCESS)
        return static_cast<PlatformError>(GetLastError());
    if (handle == nullptr) {
        input = {file_of(handle), input_buffer, 0, {utf8_cut_length, nullptr}};
    } else if (is_console(handle)) {
        input = {file_of(handle), input_buffer, console_read_size, console_text_rule()};
    } else {
        if (is_write_only(handle)) return ERROR_ACCESS_DENIED;
        if (const DWORD error = read_of_nothing_error(handle)) return static_cast<PlatformError>(error);
        input = {file_of(handle), input_buffer, sizeof input_buffer, {utf8_cut_length, nullptr}};
    }
    return 0;
}

PlatformError platform_read(PlatformFile file, unsigned char* buffer, std::size_t size, std::size_t& count) {
    count = 0;
    if (size == 0) return 0;
    DWORD got = 0;
    if (!ReadFile(handle_of(file), buffer, transfer_size(size), &got, nullptr)) {
        // A pipe whose writer has gone has come to its end.
        const DWORD error = GetLastError();
        return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0
                                                                       : static_cast<PlatformError>(error);
    }
    count = got;
    return 0;
}

StandardStream platform_stream_on_file(const char* name) {
    // Opened for no access and sharing everything, so as to disturb no one
    // who holds it; a directory of that name is not opened at all.
    wchar_t wide[file_name_capacity];
    if (!wide_name(name, wide)) return no_standard_stream;
    const HANDLE file = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return no_standard_stream;
    FileIdentity identity;
    const bool known = disk_file_identity(file, identity);
    (void)CloseHandle(file);
    if (!known) return no_standard_stream;
    if (is_same_file(STD_OUTPUT_HANDLE, identity)) return standard_output_stream;
    if (is_same_file(STD_INPUT_HANDLE, identity)) return standard_input_stream;
    return no_standard_stream;
}

PlatformError platform_create_file(const char* name, PlatformFile& file) {
    // Writing is not shared: a file that another program has open for
    // writing, or holds without sharing, is refused. The create empties
    // the file only where it opens it.
    wchar_t wide[file_name_capacity];
    if (!wide_name(name, wide)) return ERROR_INVALID_NAME;
    // Read too, to be read back at the close.
    const HANDLE handle = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return static_cast<PlatformError>(GetLastError());
    file = file_of(handle);
    return 0;
}

PlatformError platform_write_file(PlatformFile file, const char* data, std::size_t length) {
    return static_cast<PlatformError>(write_all(handle_of(file), data, length));
}

PlatformError platform_close_file(PlatformFile file, const char* written, std::size_t length) {
    // The run's status promises the lines are on the disk; what has no
    // buffers to flush (ERROR_INVALID_FUNCTION) has nothing to lose, nor
    // to read back.
    const HANDLE handle = handle_of(file);
    DWORD error = 0;
    if (!FlushFileBuffers(handle) && GetLastError() != ERROR_INVALID_FUNCTION) error = GetLastError();
    if (error == 0) error = disk_file_holds_alone(handle, written, length);
    if (!CloseHandle(handle) && error == 0) error = GetLastError();
    return static_cast<PlatformError>(error);
}

namespace {

// The system's words for `error` in the language `language` (0: the
// user's), in `code_page`, into `text`; their length, or 0 where there are
// none or the code page has no character for one of them.
int system_error_text(PlatformError error, LANGID language, UINT code_page,
                      char (&text)[system_error_text_capacity]) {
    wchar_t wide[system_error_text_capacity];
    const DWORD wide_length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(error), language, wide, system_error_text_capacity, nullptr);
    if (wide_length == 0) return 0;
    // UTF-8 has every character, and takes no default one.
    BOOL defaulted = FALSE;
    const int length =
        WideCharToMultiByte(code_page, 0, wide, static_cast<int>(wide_length), text, sizeof text - 1, nullptr,
                            code_page == utf8_code_page ? nullptr : &defaulted);
    return defaulted ? 0 : length;
}

}  // namespace

const char* platform_error_text(PlatformError error) {
    // The system's own words, in the user's language, without the line end
    // and full stop that they come with. They are written in the console's
    // code page, which a console shows and its tools read a redirected file
    // in (the OEM code page where there is no console), not in the ANSI
    // one; where it cannot show them, in English; else the error's number.
    static char text[system_error_text_capacity];
    if (error == file_changed) return file_changed_text;
    const UINT console_code_page = GetConsoleOutputCP();
    const UINT code_page = console_code_page != 0 ? console_code_page : GetOEMCP();
    int length = system_error_text(error, 0, code_page, text);
    if (length == 0)
        length = system_error_text(error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), code_page, text);
    std::size_t end = static_cast<std::size_t>(length);
    if (length == 0) {
        std::memcpy(text, unknown_error_text, sizeof unknown_error_text - 1);
        end = sizeof unknown_error_text - 1;
        char digits[10];
        std::size_t count = 0;
        for (DWORD rest = static_cast<DWORD>(error); count == 0 || rest != 0; rest /= 10)
            digits[count++] = static_cast<char>('0' + rest % 10);
        while (count > 0) text[end++] = digits[--count];
    }
    while (end > 0 && std::strchr(".\r\n ", text[end - 1]) != nullptr) --end;
    text[end] = '\0';
    return text;
}
