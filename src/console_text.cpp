/*
 * Expands line feeds in a fixed stack buffer, so text of any length needs no allocation.
 */
#include "console_text.h"

namespace {

const std::size_t chunk_size = 128;

}  // namespace

void write_console_text(int handle, const char* text, std::size_t length) {
    char chunk[chunk_size];
    std::size_t used = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') chunk[used++] = '\r';
        chunk[used++] = text[i];
        // Going out at 127 of 128 bytes leaves the next character room for both CR and LF.
        if (used >= sizeof chunk - 1 || i + 1 == length) {
            write_console_chunk(handle, chunk, used);
            used = 0;
        }
    }
}
