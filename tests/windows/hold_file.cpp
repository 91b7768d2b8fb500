// Holds a file open as another program would (Calvorine reading it, or a
// second run), sharing reading only, and runs a program meanwhile:
//   hold_file FILE PROGRAM
// Its exit status is the program's, or 99 where the file or the program
// cannot be had.

#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 99;
    const HANDLE held = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 99;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(argv[2], nullptr, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return 99;
    DWORD status = 99;
    (void)WaitForSingleObject(process.hProcess, INFINITE);
    (void)GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(held);
    return static_cast<int>(status);
}
