// PAUSE.COM: stands in for the command interpreter, to hold the program
// before its first read: writes "PAUSED" and waits for a key at the BIOS
// keyboard, which no redirection of standard input reaches. DOS is then
// asked whether input waits, and so looks at the key: a Ctrl-C is a break
// in this program's call, as one typed while an interpreter clears the
// screen is. Any other key is taken, and it writes "GOING ON".

#include "helper_services.h"

namespace {

const char paused[] = "PAUSED\r\n$";
const char going_on[] = "GOING ON\r\n$";

bool key_waits() { return (bios_key_flags() & no_key_flag) == 0; }

}  // namespace

int main() {
    dos_write_dollar_text(paused);
    while (!key_waits()) {
    }
    dos_input_status();
    if (key_waits()) bios_wait_for_key();
    dos_write_dollar_text(going_on);
    return 0;
}
