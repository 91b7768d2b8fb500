// HOLE.COM N: runs A:\ORVANTIS.COM in a hole of N bytes of free memory,
// with a block of this program's own right after it, and writes to
// HOLE.TXT whether what lies past the hole was left as it was: the block's
// header, which DOS keeps, and its first bytes; or that DOS would not run
// the program there. Ends with the status of ORVANTIS.COM, or 1 when it
// cannot make the hole or run it.

#include "helper_services.h"

extern "C" char program_end[];

namespace {

const char program[] = "A:\\ORVANTIS.COM";
const char report_name[] = "HOLE.TXT";
const char intact[] = "intact\r\n";
const char overwritten[] = "overwritten\r\n";
const char not_run[] = "not run\r\n";
const char empty_tail[] = "\0\r";
const char blank_fcb[16] = {0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
const unsigned short watched_bytes = 1024;  // of the block past the hole
const int failed = 1;

unsigned char pattern(unsigned short offset) { return static_cast<unsigned char>(offset * 7 + 0x5A); }

}  // namespace

int main() {
    const unsigned short hole = static_cast<unsigned short>(dos::command_tail_number() / dos::paragraph_size);
    const unsigned short own = static_cast<unsigned short>(
        (reinterpret_cast<unsigned short>(program_end) + dos::paragraph_size - 1) / dos::paragraph_size);
    dos::Segment hole_segment, after;
    if (dos::call_error(dos_resize_own_memory(own)) != 0 ||
        dos::take_result(dos_allocate_memory(hole), hole_segment) != 0)
        return failed;
    // The rest of memory, first asked for more than there is.
    if (dos::take_result(dos_allocate_memory(dos_get_largest_free_block()), after) != 0) return failed;
    // The header, as DOS keeps it, byte for byte.
    const unsigned char __far* const header =
        reinterpret_cast<const unsigned char __far*>(dos::block_header(after));
    unsigned char header_before[sizeof(dos::MemoryBlockHeader)];
    for (unsigned short i = 0; i < sizeof header_before; ++i) header_before[i] = header[i];
    unsigned char __far* const block = dos::far_memory(after, 0);
    for (unsigned short i = 0; i < watched_bytes; ++i) block[i] = pattern(i);
    if (dos::call_error(dos_free_memory(hole_segment)) != 0) return failed;

    dos::ExecParameters parameters;
    parameters.environment = 0;
    parameters.command_tail = empty_tail;
    parameters.first_fcb = parameters.second_fcb = blank_fcb;
    const bool ran = dos_exec(program, &parameters) == 0;
    const unsigned char status = ran ? dos_child_status() : static_cast<unsigned char>(failed);

    bool kept = true;
    for (unsigned short i = 0; i < sizeof header_before; ++i) kept = kept && header[i] == header_before[i];
    for (unsigned short i = 0; i < watched_bytes; ++i) kept = kept && block[i] == pattern(i);
    // DOS frees a block only if its header chain holds.
    kept = kept && dos::call_error(dos_free_memory(after)) == 0;

    dos::Handle report;
    unsigned short written;
    const char* text = !ran ? not_run : kept ? intact : overwritten;
    unsigned short length = 0;
    while (text[length] != '\0') ++length;
    if (dos::create_file(report_name, report) != 0) return failed;
    (void)dos::write(report, text, length, written);
    (void)dos::close_file(report);
    return status;
}
