// CUT.COM: runs A:\ORVANTIS.COM and ends the machine the instant it
// returns (OUT 0F4h, as HALT.COM does), as a power cut right after the run
// would: what DOS had not put on the disk by then is lost.

#include "helper_services.h"

// clang-format off
extern "C" {

// OUT 0F4h, AL=0: QEMU's isa-debug-exit, and the XT's script, end the
// machine at once.
void machine_off();
#pragma aux machine_off = \
    "xor al,al" \
    "out 0F4h,al" \
    "hlt" \
    __modify __exact [__ax]

}  // extern "C"
// clang-format on

int main() {
    if (!dos::run_program_under_test()) return dos::helper_failed;
    machine_off();
    return dos::helper_failed;  // the machine did not end
}
