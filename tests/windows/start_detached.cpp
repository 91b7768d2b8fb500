// Starts a program as a detached process, without a console, and with a
// standard input that is not there, not valid, or open for writing only:
//   start_detached none|invalid|write-only PROGRAM
// Its standard output and error are this one's. Its exit status is the
// program's, or 99 where the program cannot be started.

#include <windows.h>

#include <cwchar>

#include "run_program.h"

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
    return static_cast<int>(run_program(argv[2], input, DETACHED_PROCESS));
}
