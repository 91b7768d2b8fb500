// ERRTEXT.COM: writes, through the DOS platform's own console output, the
// text it gives for each of a few DOS error codes, one line each: known
// codes, the one for a full disk, and unknown ones.

#include <cstring>

#include "platform.h"

namespace {

const PlatformError codes[] = {2, 5, 0x13, 0x27, 0x53, 84, 0xFFFF};

}  // namespace

int main() {
    for (std::size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i) {
        const char* text = platform_error_text(codes[i]);
        platform_write_output(text, std::strlen(text));
        platform_write_output("\n", 1);
    }
    return 0;
}
