// PROBE.COM: stands in for the command interpreter. It writes to PROBE.TXT
// the command tail it was given, as it lies in its program segment prefix
// (a length byte, the text, a CR), then the size of its parent's memory
// block in paragraphs, as a little-endian word. It then fails, as a CLS
// that cannot clear the screen would.

#include "helper_services.h"

namespace {

const char report_name[] = "PROBE.TXT";
const unsigned short tail_capacity = 128;
const unsigned short memory_block_size_offset =
    3;  // of a word in the block's header, the paragraph before it
const int failed = 1;

}  // namespace

int main() {
    const dos::Segment own = dos::own_segment();
    unsigned char report[tail_capacity + 2];
    const unsigned short tail_length = dos::read_far_byte(own, dos::psp_command_tail) + 2;
    if (tail_length > tail_capacity) return failed;
    for (unsigned short i = 0; i < tail_length; ++i) {
        report[i] = dos::read_far_byte(own, static_cast<unsigned short>(dos::psp_command_tail + i));
    }
    const dos::Segment parent = dos::read_far_word(own, dos::psp_parent_segment);
    const unsigned short paragraphs =
        dos::read_far_word(static_cast<dos::Segment>(parent - 1), memory_block_size_offset);
    report[tail_length] = static_cast<unsigned char>(paragraphs & 0xFF);
    report[tail_length + 1] = static_cast<unsigned char>(paragraphs >> 8);

    dos::Handle file;
    unsigned short written;
    if (dos::create_file(report_name, file) != 0) return failed;
    (void)dos::write(file, report, static_cast<unsigned short>(tail_length + 2), written);
    (void)dos::close_file(file);
    return failed;
}
