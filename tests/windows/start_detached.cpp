// Starts a program as a detached process, without a console, and with a
// standard input that is not there, not valid, or open for writing only:
//   start_detached none|invalid|write-only PROGRAM
// Its standard output and error are this one's. Its exit status is the
// program's, or 99 where the program cannot be started.

#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 99;
    HANDLE input = nullptr;
    if (std::wcscmp(argv[1], L"invalid") == 0) {
        input = INVALID_HANDLE_VALUE;
    } else if (std::wcscmp(argv[1], L"write-only") == 0) {
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        input = CreateFileW(L"input.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (input == INVALID_HANDLE_VALUE) return 99;
    } else if (std::wcscmp(argv[1], L"none") != 0) {
        return 99;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(argv[2], nullptr, nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr, nullptr,
                        &startup, &process))
        return 99;
    DWORD status = 99;
    (void)WaitForSingleObject(process.hProcess, INFINITE);
    (void)GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
