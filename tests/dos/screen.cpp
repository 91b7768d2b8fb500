// SCREEN.COM: writes the text of the 80 by 25 text screen to standard
// output, a CR LF after each row, so that a test sees what a user saw.

#include "dos/services.h"

namespace {

const dos::Segment text_screen = 0xB800;  // a character and an attribute byte a cell
const unsigned short columns = 80;
const unsigned short rows = 25;
const dos::Handle standard_output = 1;

}  // namespace

int main() {
    const unsigned char __far* cells = dos::far_memory(text_screen, 0);
    char line[columns + 2];
    for (unsigned short row = 0; row < rows; ++row) {
        for (unsigned short column = 0; column < columns; ++column) {
            line[column] = static_cast<char>(cells[(row * columns + column) * 2]);
        }
        line[columns] = '\r';
        line[columns + 1] = '\n';
        unsigned short written;
        if (dos::write(standard_output, line, sizeof line, written) != 0 || written != sizeof line) return 1;
    }
    return 0;
}
