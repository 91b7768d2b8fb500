// FLOOR.COM: the least that one three-answer run does on DOS, for
// bench/xt.py to time the program against on the XT: the screen cleared
// by COMSPEC's /C CLS, the introduction, TEST.TBL created, its header,
// the answers read in one call, three prompts and lines, the closing line,
// the file read back (its device information, a seek to its start and a
// read) and the close, through the same services and nothing else.

#include <cstring>

#include "dos/environment.h"
#include "dos/services.h"

namespace {

const dos::Handle standard_input = 0;
const dos::Handle standard_output = 1;
const char introduction[] =
    "                 Orvantis \r\n\r\nYour responses are placed in the file \"TEST.TBL\".  You can\r\n"
    "read them back using the Calvorine's TABLE() command.\r\n\r\n";
const char* const prompts[] = {"\r\n    VALUE1: ", "    VALUE2: ", "    VALUE3: "};
const char clear_screen_tail[] = "\x07 /C CLS\r";

unsigned char input[3 * 1024 + 512];

void put(dos::Handle handle, const void* data, std::size_t length) {
    unsigned short written;
    (void)dos::write(handle, data, static_cast<unsigned short>(length), written);
}

void put(dos::Handle handle, const char* text) { put(handle, text, std::strlen(text)); }

}  // namespace

int main() {
    (void)dos_resize_own_memory(dos::used_paragraphs());
    char interpreter[128];
    if (environment_value("COMSPEC", interpreter, sizeof interpreter)) {
        dos::ExecParameters parameters;
        dos::set_exec_parameters(parameters, clear_screen_tail);
        (void)dos_exec(interpreter, &parameters);
    }
    put(standard_output, introduction);
    dos::Handle table;
    if (dos::create_file("TEST.TBL", table) != 0) return 255;
    put(table, "Values to be read into Calvorine:\r\n");
    unsigned short have = 0;
    (void)dos::read(standard_input, input, sizeof input, have);
    const unsigned char* next = input;
    const unsigned char* const end = input + have;
    for (int i = 0; i < 3; ++i) {
        put(standard_output, prompts[i]);
        const unsigned char* stop = next;
        while (stop < end && *stop != '\n') ++stop;
        const unsigned char* line_end = stop > next && stop[-1] == '\r' ? stop - 1 : stop;
        char label[] = "VALUE1:   ";
        label[5] = static_cast<char>('1' + i);
        put(table, label);
        put(table, next, static_cast<std::size_t>(line_end - next));
        put(table, "\r\n");
        next = stop < end ? stop + 1 : end;
    }
    put(table, "\r\n");
    unsigned short information, got;
    char back[256];
    if (dos::device_information(table, information) != 0 || dos::seek_to_start(table) != 0 ||
        dos::read(table, back, sizeof back, got) != 0)
        return 255;
    return dos::close_file(table) == 0 ? 0 : 255;
}
