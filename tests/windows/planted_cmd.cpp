// A cmd.exe that another user might plant in a directory: when run, it
// leaves the file "planted-cmd-ran" in its current directory, so that a
// test can tell that it ran.

#include <windows.h>

int main() {
    const HANDLE mark = CreateFileA("planted-cmd-ran", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (mark == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(mark);
    return 0;
}
