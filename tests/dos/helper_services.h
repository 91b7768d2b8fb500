// What the DOS test helpers need beyond the program's own DOS services:
// more of the program segment prefix, memory blocks, and the BIOS
// keyboard (PC AT).
#pragma once

#include "dos/services.h"

namespace dos {

const unsigned short psp_parent_segment = 0x16;
const unsigned short psp_command_tail = 0x80;  // a length byte, the text, CR

}  // namespace dos

// INT 21h, AH=48h: a block of `paragraphs`; AX its segment, or the error.
extern "C" unsigned long dos_allocate_memory(unsigned short paragraphs);
#pragma aux dos_allocate_memory = \
    "mov ah,48h"                  \
    "int 21h"                     \
    "sbb dx,dx" __parm[__bx] __value[__dx __ax] __modify __exact[__ax __bx __dx]

// INT 21h, AH=49h: free the block at `segment`.
extern "C" unsigned long dos_free_memory(unsigned short segment);
#pragma aux dos_free_memory = \
    "mov es,ax"               \
    "mov ah,49h"              \
    "int 21h"                 \
    "sbb dx,dx" __parm[__ax] __value[__dx __ax] __modify __exact[__ax __dx __es]

// INT 21h, AH=4Dh: the exit status of the program that EXEC ran last.
extern "C" unsigned char dos_child_status();
#pragma aux dos_child_status = \
    "mov ah,4Dh"               \
    "int 21h" __value[__al] __modify __exact[__ax]

// INT 16h, AH=00h: wait for a keystroke and take it.
extern "C" void bios_wait_for_key();
#pragma aux bios_wait_for_key = \
    "xor ah,ah"                 \
    "int 16h" __modify __exact[__ax]

extern "C" void dos_write_far_byte(unsigned short segment, unsigned short offset, unsigned char byte);
#pragma aux dos_write_far_byte = \
    "mov es,dx"                  \
    "mov es:[bx],al" __parm[__dx][__bx][__al] __modify __exact[__es]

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

inline Error allocate_memory(unsigned short paragraphs, Segment& segment) {
    const unsigned long result = dos_allocate_memory(paragraphs);
    if (call_failed(result)) return call_value(result);
    segment = call_value(result);
    return 0;
}

inline Error free_memory(Segment segment) { return call_error(dos_free_memory(segment)); }

inline unsigned char child_status() { return dos_child_status(); }

inline void wait_for_key() { bios_wait_for_key(); }

inline void write_far_byte(Segment segment, unsigned short offset, unsigned char byte) {
    dos_write_far_byte(segment, offset, byte);
}

}  // namespace dos
