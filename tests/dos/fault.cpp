// FAULT.COM N ERROR: runs A:\ORVANTIS.COM with the Nth of its INT 21h calls
// that can fail made to fail with the DOS error ERROR (fault_hook.asm), or,
// where ERROR is 0, that write made short; N 0 fails none. Then writes to
// CALLS.TXT the function (AH) of each call counted, a byte each, and ends
// with the status of ORVANTIS.COM, or 1 where it cannot run it.

#include "helper_services.h"

extern "C" {
void fault_hook();

// What fault_hook.asm shares with this file.
unsigned long fault_previous_handler;
unsigned short fault_launcher_prefix;
unsigned short fault_program_prefix;
unsigned char fault_counting;
unsigned short fault_calls;
unsigned short fault_failing_call;
unsigned short fault_error;
unsigned char fault_log[256];
}

namespace {

const unsigned char dos_interrupt = 0x21;
const char log_name[] = "A:\\CALLS.TXT";

}  // namespace

int main() {
    unsigned short at = 1;
    fault_failing_call = dos::command_tail_number(at);
    fault_error = dos::command_tail_number(at);
    fault_launcher_prefix = dos::own_segment();
    fault_previous_handler = dos_get_interrupt_vector(dos_interrupt);
    dos_set_interrupt_vector(dos_interrupt, fault_hook);
    fault_counting = 1;
    const bool ran = dos::run_program_under_test();
    fault_counting = 0;
    dos_set_far_interrupt_vector(dos_interrupt, fault_previous_handler);
    if (!ran) return dos::helper_failed;
    dos::Handle log;
    unsigned short written;
    if (dos::create_file(log_name, log) == 0) {
        const unsigned short logged = fault_calls < sizeof fault_log ? fault_calls : sizeof fault_log;
        (void)dos::write(log, fault_log, logged, written);
        (void)dos::close_file(log);
    }
    return static_cast<unsigned char>(dos_child_status());
}
