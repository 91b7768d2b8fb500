// PROBE.COM: stands in for the command interpreter. It writes to PROBE.TXT
// the command tail it was given, as it lies in its program segment prefix
// (a length byte, the text, a CR), then the size of its parent's memory
// block in paragraphs, as a little-endian word. It then fails, as a CLS
// that cannot clear the screen would.

#include "helper_services.h"

namespace {

const char report_name[] = "PROBE.TXT";
const unsigned short tail_capacity = 128;
const int failed = 1;

}  // namespace

int main() {
    unsigned char report[tail_capacity + 2];
    const unsigned short tail_length = program_prefix.command_tail[0] + 2;
    if (tail_length > tail_capacity) return failed;
    for (unsigned short i = 0; i < tail_length; ++i) report[i] = program_prefix.command_tail[i];
    const unsigned short paragraphs = dos::block_header(program_prefix.parent)->size;
    report[tail_length] = static_cast<unsigned char>(paragraphs & 0xFF);
    report[tail_length + 1] = static_cast<unsigned char>(paragraphs >> 8);

    dos::Handle file;
    unsigned short written;
    if (dos::create_file(report_name, file) != 0) return failed;
    (void)dos::write(file, report, static_cast<unsigned short>(tail_length + 2), written);
    (void)dos::close_file(file);
    return failed;
}
