// What the Windows helpers share: running the program under test, as a
// child that inherits handles, and waiting for its status.
#pragma once

#include <windows.h>

// The status of `program`, run with `input` as its standard input and this
// process's standard output and error, with `flags` for CreateProcessW;
// 99 where it cannot be started.
inline DWORD run_program(const wchar_t* program, HANDLE input, DWORD flags) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program, nullptr, nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                        &process))
        return 99;
    DWORD status = 99;
    (void)WaitForSingleObject(process.hProcess, INFINITE);
    (void)GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return status;
}
