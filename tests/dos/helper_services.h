// What the DOS test helpers need beyond the program's own DOS services:
// more of the program segment prefix, and the BIOS keyboard (PC AT).
#pragma once

#include "dos/services.h"

namespace dos {

const unsigned short psp_parent_segment = 0x16;
const unsigned short psp_command_tail = 0x80;  // a length byte, the text, CR

}  // namespace dos

// INT 16h, AH=05h: put a keystroke (scan code high, character low) into
// the BIOS keyboard buffer; AL is 0, or 1 when it is full.
// clang-format off
extern "C" unsigned char bios_push_key(unsigned short keystroke);
#pragma aux bios_push_key = \
    "mov ah,5" \
    "int 16h" \
    __parm [__cx] \
    __value [__al] \
    __modify __exact [__ax]
// clang-format on

namespace dos {

inline bool push_key(unsigned short keystroke) { return bios_push_key(keystroke) == 0; }

}  // namespace dos
