// HOLE.COM N: runs A:\ORVANTIS.COM in a hole of N bytes of free memory
// (NK: N KiB), with a block of this program's own right after it, and
// writes to HOLE.TXT whether what lies past the hole was left as it was:
// the block's header, which DOS keeps, and its first bytes ("intact" or
// "overwritten"), and, where it was, whether DOS would not run the program
// there ("not run"). Ends with the status of ORVANTIS.COM, or 1 when it
// cannot make the hole or run it.

#include <cstring>

#include "helper_services.h"

namespace {

const char report_name[] = "HOLE.TXT";
const char intact[] = "intact\r\n";
const char overwritten[] = "overwritten\r\n";
const char not_run[] = "not run\r\n";
const unsigned short watched_bytes = 1024;  // of the block past the hole

unsigned char pattern(unsigned short offset) { return static_cast<unsigned char>(offset * 7 + 0x5A); }

}  // namespace

int main() {
    const unsigned short number = dos::command_tail_number();
    bool kibibytes = false;
    for (unsigned short i = 1; i <= program_prefix.command_tail[0]; ++i)
        kibibytes = kibibytes || program_prefix.command_tail[i] == 'K';
    const unsigned short hole = static_cast<unsigned short>(kibibytes ? number * (1024 / dos::paragraph_size)
                                                                      : number / dos::paragraph_size);
    dos::Segment hole_segment, after;
    if (dos::call_error(dos_resize_own_memory(dos::used_paragraphs())) != 0 ||
        dos::take_result(dos_allocate_memory(hole), hole_segment) != 0)
        return dos::helper_failed;
    // The rest of memory, first asked for more than there is.
    if (dos::take_result(dos_allocate_memory(dos_get_largest_free_block()), after) != 0)
        return dos::helper_failed;
    // The header, as DOS keeps it, byte for byte.
    const unsigned char __far* const header =
        reinterpret_cast<const unsigned char __far*>(dos::block_header(after));
    unsigned char header_before[sizeof(dos::MemoryBlockHeader)];
    for (unsigned short i = 0; i < sizeof header_before; ++i) header_before[i] = header[i];
    unsigned char __far* const block = dos::far_memory(after, 0);
    for (unsigned short i = 0; i < watched_bytes; ++i) block[i] = pattern(i);
    if (dos::call_error(dos_free_memory(hole_segment)) != 0) return dos::helper_failed;

    const bool ran = dos::run_program_under_test();
    const unsigned char status =
        ran ? static_cast<unsigned char>(dos_child_status()) : static_cast<unsigned char>(dos::helper_failed);

    bool kept = true;
    for (unsigned short i = 0; i < sizeof header_before; ++i) kept = kept && header[i] == header_before[i];
    for (unsigned short i = 0; i < watched_bytes; ++i) kept = kept && block[i] == pattern(i);
    // DOS frees a block only if its header chain holds.
    kept = kept && dos::call_error(dos_free_memory(after)) == 0;

    dos::Handle report;
    unsigned short written;
    const char* text = !kept ? overwritten : ran ? intact : not_run;
    if (dos::create_file(report_name, report) != 0) return dos::helper_failed;
    (void)dos::write(report, text, static_cast<unsigned short>(std::strlen(text)), written);
    (void)dos::close_file(report);
    return status;
}
