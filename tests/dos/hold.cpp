// HOLD.COM: holds TEST.TBL open for reading, denying others the writing
// of it (with SHARE loaded), as Calvorine reading it or a second run would,
// and meanwhile runs A:\ORVANTIS.COM; ends with its status.

#include "helper_services.h"

namespace {

const char table_name[] = "TEST.TBL";
const unsigned char read_denying_writes = 0x20;

}  // namespace

int main() {
    dos::Handle held;
    if (dos::take_result(dos_open_file(table_name, read_denying_writes), held) != 0)
        return dos::helper_failed;
    if (!dos::run_program_under_test()) return dos::helper_failed;
    const unsigned char status = static_cast<unsigned char>(dos_child_status());
    (void)dos_close_file(held);
    return status;
}
