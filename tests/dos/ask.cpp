// ASK.COM: stands in for a command interpreter that asks a question, as
// one does when it cannot read its own file: writes "ASKING", reads the
// answer from its standard input and writes to ASKED.TXT what it read.

#include "helper_services.h"

namespace {

const char asking[] = "ASKING\r\n$";
const char report_name[] = "A:\\ASKED.TXT";
const unsigned short answer_capacity = 64;

}  // namespace

int main() {
    dos_write_dollar_text(asking);
    char answer[answer_capacity];
    unsigned short got = 0;
    (void)dos::read(0, answer, sizeof answer, got);
    dos::Handle report;
    unsigned short written;
    if (dos::create_file(report_name, report) != 0) return dos::helper_failed;
    if (got > 0) (void)dos::write(report, answer, got, written);
    (void)dos::close_file(report);
    return 0;
}
