// Runs a program with one of its calls into the system failed:
//   inject LOG N ERROR PROGRAM
//   inject text ERROR      (prints the system's words for ERROR)
// PROGRAM's image is mapped into this process and its import table filled
// with wrappers that count each call into KERNEL32 and ntdll that can
// fail, name it on a line of LOG, and make the Nth fail (none where N is
// 0) with ERROR, a Win32 error code (an NTSTATUS for an Nt call), or, with
// ERROR "short", make the Nth write put half of its bytes. Then the
// program runs, on this process's standard handles, and ends it.
// Exits 99 where the program cannot be had.

#include <windows.h>
#include <winternl.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

HANDLE log_file;
unsigned long call_count;
unsigned long failing_call;
DWORD failure;
bool short_write;

// Counts a call, names it in the log, and tells whether it is the one to
// fail.
bool fails(const char* name) {
    DWORD written;
    (void)WriteFile(log_file, name, static_cast<DWORD>(std::strlen(name)), &written, nullptr);
    (void)WriteFile(log_file, "\n", 1, &written, nullptr);
    return ++call_count == failing_call;
}

// Fails the call with `failure` as its error and `result` as its value.
template <typename Result>
Result failed(Result result) {
    SetLastError(failure);
    return result;
}

BOOL WINAPI close_handle(HANDLE h) { return fails("CloseHandle") ? failed(FALSE) : CloseHandle(h); }
HANDLE WINAPI create_file(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD how,
                          DWORD flags, HANDLE model) {
    return fails("CreateFileW") ? failed(INVALID_HANDLE_VALUE)
                                : CreateFileW(name, access, share, security, how, flags, model);
}
BOOL WINAPI create_process(LPCWSTR name, LPWSTR line, LPSECURITY_ATTRIBUTES process_security,
                           LPSECURITY_ATTRIBUTES thread_security, BOOL inherit, DWORD flags,
                           LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                           LPPROCESS_INFORMATION process) {
    return fails("CreateProcessW") ? failed(FALSE)
                                   : CreateProcessW(name, line, process_security, thread_security, inherit,
                                                    flags, environment, directory, startup, process);
}
BOOL WINAPI flush_file_buffers(HANDLE h) {
    return fails("FlushFileBuffers") ? failed(FALSE) : FlushFileBuffers(h);
}
DWORD WINAPI format_message(DWORD flags, LPCVOID source, DWORD id, DWORD language, LPWSTR text, DWORD size,
                            va_list* arguments) {
    return fails("FormatMessageW") ? failed(DWORD{0})
                                   : FormatMessageW(flags, source, id, language, text, size, arguments);
}
UINT WINAPI get_console_cp() { return fails("GetConsoleCP") ? failed(UINT{0}) : GetConsoleCP(); }
UINT WINAPI get_console_output_cp() {
    return fails("GetConsoleOutputCP") ? failed(UINT{0}) : GetConsoleOutputCP();
}
BOOL WINAPI get_console_mode(HANDLE h, LPDWORD mode) {
    return fails("GetConsoleMode") ? failed(FALSE) : GetConsoleMode(h, mode);
}
DWORD WINAPI get_environment_variable(LPCWSTR name, LPWSTR value, DWORD size) {
    return fails("GetEnvironmentVariableW") ? failed(DWORD{0}) : GetEnvironmentVariableW(name, value, size);
}
BOOL WINAPI get_file_size(HANDLE h, PLARGE_INTEGER size) {
    return fails("GetFileSizeEx") ? failed(FALSE) : GetFileSizeEx(h, size);
}
BOOL WINAPI get_file_time(HANDLE h, LPFILETIME created, LPFILETIME accessed, LPFILETIME written) {
    return fails("GetFileTime") ? failed(FALSE) : GetFileTime(h, created, accessed, written);
}
BOOL WINAPI get_file_information(HANDLE h, LPBY_HANDLE_FILE_INFORMATION information) {
    return fails("GetFileInformationByHandle") ? failed(FALSE) : GetFileInformationByHandle(h, information);
}
DWORD WINAPI get_file_type(HANDLE h) {
    return fails("GetFileType") ? failed(DWORD{FILE_TYPE_UNKNOWN}) : GetFileType(h);
}
HANDLE WINAPI get_std_handle(DWORD id) {
    return fails("GetStdHandle") ? failed(INVALID_HANDLE_VALUE) : GetStdHandle(id);
}
BOOL WINAPI read_file(HANDLE h, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped) {
    return fails("ReadFile") ? failed(FALSE) : ReadFile(h, buffer, size, got, overlapped);
}
BOOL WINAPI set_file_pointer(HANDLE h, LARGE_INTEGER distance, PLARGE_INTEGER position, DWORD method) {
    return fails("SetFilePointerEx") ? failed(FALSE) : SetFilePointerEx(h, distance, position, method);
}
BOOL WINAPI set_console_ctrl_handler(PHANDLER_ROUTINE handler, BOOL add) {
    return fails("SetConsoleCtrlHandler") ? failed(FALSE) : SetConsoleCtrlHandler(handler, add);
}
DWORD WINAPI wait_for_single_object(HANDLE h, DWORD milliseconds) {
    return fails("WaitForSingleObject") ? failed(DWORD{WAIT_FAILED}) : WaitForSingleObject(h, milliseconds);
}
int WINAPI wide_char_to_multi_byte(UINT code_page, DWORD flags, LPCWCH wide, int wide_length, LPSTR text,
                                   int size, LPCCH default_character, LPBOOL used_default) {
    return fails("WideCharToMultiByte") ? failed(0)
                                        : WideCharToMultiByte(code_page, flags, wide, wide_length, text, size,
                                                              default_character, used_default);
}
BOOL WINAPI write_file(HANDLE h, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    if (!fails("WriteFile")) return WriteFile(h, data, size, written, overlapped);
    if (!short_write) return failed(FALSE);
    return WriteFile(h, data, size > 1 ? size / 2 : size, written, overlapped);
}
NTSTATUS NTAPI nt_query_information_file(HANDLE h, PIO_STATUS_BLOCK status, PVOID information, ULONG size,
                                         FILE_INFORMATION_CLASS kind) {
    return fails("NtQueryInformationFile") ? static_cast<NTSTATUS>(failure)
                                           : NtQueryInformationFile(h, status, information, size, kind);
}
NTSTATUS NTAPI nt_query_object(HANDLE h, OBJECT_INFORMATION_CLASS kind, PVOID information, ULONG size,
                               PULONG length) {
    return fails("NtQueryObject") ? static_cast<NTSTATUS>(failure)
                                  : NtQueryObject(h, kind, information, size, length);
}

struct Wrapper {
    const char* name;
    void* function;
};
const Wrapper wrappers[] = {
    {"CloseHandle", reinterpret_cast<void*>(close_handle)},
    {"CreateFileW", reinterpret_cast<void*>(create_file)},
    {"CreateProcessW", reinterpret_cast<void*>(create_process)},
    {"FlushFileBuffers", reinterpret_cast<void*>(flush_file_buffers)},
    {"FormatMessageW", reinterpret_cast<void*>(format_message)},
    {"GetConsoleCP", reinterpret_cast<void*>(get_console_cp)},
    {"GetConsoleOutputCP", reinterpret_cast<void*>(get_console_output_cp)},
    {"GetConsoleMode", reinterpret_cast<void*>(get_console_mode)},
    {"GetEnvironmentVariableW", reinterpret_cast<void*>(get_environment_variable)},
    {"GetFileInformationByHandle", reinterpret_cast<void*>(get_file_information)},
    {"GetFileSizeEx", reinterpret_cast<void*>(get_file_size)},
    {"GetFileTime", reinterpret_cast<void*>(get_file_time)},
    {"GetFileType", reinterpret_cast<void*>(get_file_type)},
    {"GetStdHandle", reinterpret_cast<void*>(get_std_handle)},
    {"ReadFile", reinterpret_cast<void*>(read_file)},
    {"SetConsoleCtrlHandler", reinterpret_cast<void*>(set_console_ctrl_handler)},
    {"SetFilePointerEx", reinterpret_cast<void*>(set_file_pointer)},
    {"WaitForSingleObject", reinterpret_cast<void*>(wait_for_single_object)},
    {"WideCharToMultiByte", reinterpret_cast<void*>(wide_char_to_multi_byte)},
    {"WriteFile", reinterpret_cast<void*>(write_file)},
    {"NtQueryInformationFile", reinterpret_cast<void*>(nt_query_information_file)},
    {"NtQueryObject", reinterpret_cast<void*>(nt_query_object)},
};

// What the program's import `name` of `library` is to call: its wrapper,
// or the system's own where it cannot fail (ExitProcess, GetLastError, the
// C runtime's string functions).
void* import_of(HMODULE library, const char* name) {
    for (const Wrapper& wrapper : wrappers) {
        if (std::strcmp(wrapper.name, name) == 0) return wrapper.function;
    }
    return reinterpret_cast<void*>(GetProcAddress(library, name));
}

template <typename T>
T* at(BYTE* base, DWORD offset) {
    return reinterpret_cast<T*>(base + offset);
}

// Fills the import table of the image at `base`; false where an import
// cannot be had.
bool fill_imports(BYTE* base) {
    const auto* headers = at<IMAGE_NT_HEADERS>(base, at<IMAGE_DOS_HEADER>(base, 0)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* library = at<IMAGE_IMPORT_DESCRIPTOR>(base, directory.VirtualAddress); library->Name != 0;
         ++library) {
        const HMODULE module = LoadLibraryA(at<char>(base, library->Name));
        if (module == nullptr) return false;
        auto* names = at<IMAGE_THUNK_DATA>(base, library->OriginalFirstThunk);
        auto* slots = at<IMAGE_THUNK_DATA>(base, library->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) return false;
            const char* name =
                at<IMAGE_IMPORT_BY_NAME>(base, static_cast<DWORD>(names->u1.AddressOfData))->Name;
            void* function = import_of(module, name);
            if (function == nullptr) return false;
            DWORD protection;
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection))
                return false;
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(function);
            (void)VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
        }
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wcscmp(argv[1], L"text") == 0) {
        // As the program gives them: in the console's code page.
        wchar_t wide[256];
        const DWORD wide_length =
            FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           std::wcstoul(argv[2], nullptr, 0), 0, wide, 256, nullptr);
        const UINT code_page = GetConsoleOutputCP();
        char text[256];
        const int length =
            WideCharToMultiByte(code_page != 0 ? code_page : CP_OEMCP, 0, wide, static_cast<int>(wide_length),
                                text, sizeof text, nullptr, nullptr);
        DWORD written;
        return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(length), &written, nullptr)
                   ? 0
                   : 99;
    }
    if (argc != 5) return 99;
    log_file = CreateFileW(argv[1], GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (log_file == INVALID_HANDLE_VALUE) return 99;
    failing_call = std::wcstoul(argv[2], nullptr, 10);
    short_write = std::wcscmp(argv[3], L"short") == 0;
    failure = short_write ? 0 : std::wcstoul(argv[3], nullptr, 0);
    const HMODULE image = LoadLibraryExW(argv[4], nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (image == nullptr) return 99;
    BYTE* base = reinterpret_cast<BYTE*>(image);
    if (!fill_imports(base)) return 99;
    const auto* headers = at<IMAGE_NT_HEADERS>(base, at<IMAGE_DOS_HEADER>(base, 0)->e_lfanew);
    reinterpret_cast<void (*)()>(base + headers->OptionalHeader.AddressOfEntryPoint)();
    return 99;  // the program ends the process itself
}
