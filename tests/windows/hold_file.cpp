// Holds a file open as another program would (Calvorine reading it, or a
// second run), sharing reading only, and runs a program meanwhile:
//   hold_file FILE PROGRAM
// Its exit status is the program's, or 99 where the file or the program
// cannot be had.

#include <windows.h>

#include "run_program.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 99;
    const HANDLE held = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 99;
    const DWORD status = run_program(argv[2], GetStdHandle(STD_INPUT_HANDLE), 0);
    CloseHandle(held);
    return static_cast<int>(status);
}
