// What the DOS test helpers need beyond the program's own DOS services:
// more of the program segment prefix, and the BIOS keyboard (PC AT).
#pragma once

#include "dos/services.h"

namespace dos {

constexpr unsigned short psp_parent_segment = 0x16;
constexpr unsigned short psp_command_tail = 0x80;  // a length byte, the text, CR

// INT 16h, AH=05h: put a keystroke (scan code high, character low) into
// the BIOS keyboard buffer; false when it is full.
inline bool push_key(unsigned short keystroke) {
    unsigned short ax = 0x0500;
    asm volatile("int $0x16" : "+a"(ax) : "c"(keystroke) : "memory");
    return (ax & 0xFF) == 0;
}

}  // namespace dos
