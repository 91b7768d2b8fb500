// PAUSE.COM: stands in for the command interpreter, to hold the program
// before its first read: writes "PAUSED" and waits for a key at the BIOS
// keyboard, which no redirection of standard input reaches.

#include "helper_services.h"

namespace {

const char paused[] = "PAUSED\r\n$";

}  // namespace

int main() {
    dos_write_dollar_text(paused);
    bios_wait_for_key();
    return 0;
}
