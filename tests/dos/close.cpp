// CLOSE.COM N: closes its standard handle N (0, 1 or 2), as a parent may
// before it runs a program, and runs A:\ORVANTIS.COM, which inherits its
// handles; ends with its status.

#include "helper_services.h"

int main() {
    (void)dos_close_file(dos::command_tail_number());
    if (!dos::run_program_under_test()) return dos::helper_failed;
    return static_cast<unsigned char>(dos_child_status());
}
