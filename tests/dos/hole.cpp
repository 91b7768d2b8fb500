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
const char empty_tail[] = "\x00\r";
const char blank_fcb[16] = {0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
const unsigned short paragraph_size = 16;
const unsigned short watched_bytes = 1024;  // of the block past the hole
const int failed = 1;

unsigned char pattern(unsigned short offset) { return static_cast<unsigned char>(offset * 7 + 0x5A); }

// The decimal number in the command tail.
unsigned short tail_number() {
    const dos::Segment own = dos::own_segment();
    unsigned short number = 0;
    const unsigned short length = dos::read_far_byte(own, dos::psp_command_tail);
    for (unsigned short i = 1; i <= length; ++i) {
        const unsigned char digit =
            dos::read_far_byte(own, static_cast<unsigned short>(dos::psp_command_tail + i));
        if (digit >= '0' && digit <= '9') number = static_cast<unsigned short>(number * 10 + (digit - '0'));
    }
    return number;
}

}  // namespace

int main() {
    const unsigned short hole = static_cast<unsigned short>(tail_number() / paragraph_size);
    const unsigned short own = static_cast<unsigned short>(
        (reinterpret_cast<unsigned short>(program_end) + paragraph_size - 1) / paragraph_size);
    dos::Segment hole_segment, after;
    if (dos::resize_memory(own) != 0 || dos::allocate_memory(hole, hole_segment) != 0) return failed;
    // The rest of memory, first asked for more than there is.
    if (dos::allocate_memory(dos::largest_free_block(), after) != 0) return failed;
    unsigned char header[paragraph_size];
    for (unsigned short i = 0; i < paragraph_size; ++i) {
        header[i] = dos::read_far_byte(static_cast<dos::Segment>(after - 1), i);
    }
    for (unsigned short i = 0; i < watched_bytes; ++i) dos::write_far_byte(after, i, pattern(i));
    if (dos::free_memory(hole_segment) != 0) return failed;

    dos::ExecParameters parameters;
    const dos::Segment segment = dos::own_segment();
    parameters.environment = 0;
    parameters.tail_offset = dos::offset_of(empty_tail);
    parameters.fcb1_offset = parameters.fcb2_offset = dos::offset_of(blank_fcb);
    parameters.tail_segment = parameters.fcb1_segment = parameters.fcb2_segment = segment;
    const bool ran = dos::exec(program, parameters) == 0;
    const unsigned char status = ran ? dos::child_status() : static_cast<unsigned char>(failed);

    bool kept = true;
    for (unsigned short i = 0; i < paragraph_size; ++i) {
        kept = kept && dos::read_far_byte(static_cast<dos::Segment>(after - 1), i) == header[i];
    }
    for (unsigned short i = 0; i < watched_bytes; ++i)
        kept = kept && dos::read_far_byte(after, i) == pattern(i);
    // DOS frees a block only if its header chain holds.
    kept = kept && dos::free_memory(after) == 0;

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
