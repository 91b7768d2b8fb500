// KEYS.COM: types the bytes of its standard input at the keyboard, by
// putting them into the BIOS keyboard buffer for the next program to read.
// A LF is the Enter key. The buffer holds 15 keys; exits 1 if they do not
// fit.

#include "helper_services.h"

namespace {

const dos::Handle standard_input = 0;
const unsigned short enter_key = 0x1C0D;  // scan code 1Ch, CR
const unsigned short buffer_capacity = 15;

}  // namespace

int main() {
    unsigned char keys[buffer_capacity + 1];
    unsigned short count;
    if (dos::read(standard_input, keys, sizeof keys, count) != 0 || count > buffer_capacity) return 1;
    for (unsigned short i = 0; i < count; ++i) {
        if (bios_push_key(keys[i] == '\n' ? enter_key : keys[i]) != 0) return 1;
    }
    return 0;
}
