// What the DOS test helpers need beyond the program's own DOS services:
// memory blocks and the BIOS keyboard (PC AT).
#pragma once

#include "dos/services.h"

// clang-format off
extern "C" {

// AH=09h: write a text ended by '$' to standard output.
void dos_write_dollar_text(const char* text);
#pragma aux dos_write_dollar_text = \
    "mov ah,9" \
    "int 21h" \
    __parm [__dx] \
    __modify __exact [__ax]

// INT 21h, AH=48h: a block of `paragraphs`; its segment in AX.
unsigned long dos_allocate_memory(unsigned short paragraphs);
#pragma aux dos_allocate_memory = \
    "mov ah,48h" \
    "int 21h" \
    "sbb dx,dx" \
    __parm [__bx] \
    __value [__dx __ax] \
    __modify __exact [__ax __bx __dx]

// INT 21h, AH=49h: free the block at `segment`.
unsigned long dos_free_memory(unsigned short segment);
#pragma aux dos_free_memory = \
    "mov es,ax" \
    "mov ah,49h" \
    "int 21h" \
    "sbb dx,dx" \
    __parm [__ax] \
    __value [__dx __ax] \
    __modify __exact [__ax __dx __es]

// INT 21h, AH=0Bh: whether standard input has a character to read, in AL;
// DOS looks for a Ctrl-C at it first.
void dos_input_status();
#pragma aux dos_input_status = \
    "mov ah,0Bh" \
    "int 21h" \
    __modify __exact [__ax]

// INT 16h, AH=00h: wait for a keystroke and take it.
void bios_wait_for_key();
#pragma aux bios_wait_for_key = \
    "xor ah,ah" \
    "int 16h" \
    __modify __exact [__ax]

// INT 16h, AH=01h: the flags (in AH) that tell whether a keystroke waits
// in the BIOS keyboard buffer, which it leaves there: ZF clear if one does.
unsigned short bios_key_flags();
#pragma aux bios_key_flags = \
    "mov ah,1" \
    "int 16h" \
    "lahf" \
    __value [__ax] \
    __modify __exact [__ax]
const unsigned short no_key_flag = 0x4000;  // ZF, in AH

// INT 16h, AH=05h: put a keystroke (scan code high, character low) into
// the BIOS keyboard buffer; AL is 0, or 1 when it is full.
unsigned char bios_push_key(unsigned short keystroke);
#pragma aux bios_push_key = \
    "mov ah,5" \
    "int 16h" \
    __parm [__cx] \
    __value [__al] \
    __modify __exact [__ax]

// INT 21h, AH=52h: DOS's list of lists, as a far address (ES:BX); DOS 2
// has it too. The segment of the first memory block's header is the
// word before it, and the first block of file entries is at 04h.
unsigned long dos_list_of_lists();
#pragma aux dos_list_of_lists = \
    "mov ah,52h" \
    "int 21h" \
    "mov dx,es" \
    __value [__dx __bx] \
    __modify __exact [__ax __bx __dx __es]

}  // extern "C"
// clang-format on

namespace dos {

// The header of a memory block, in the paragraph before it.
struct MemoryBlockHeader {
    unsigned char kind;      // 00h: 'M', or 'Z' for the last block
    Segment owner;           // 01h: the prefix of the program that owns it, 0 where free
    unsigned short size;     // 03h: in paragraphs
    unsigned char rest[11];  // 05h
};

inline const MemoryBlockHeader __far* block_header(Segment block) {
    return reinterpret_cast<const MemoryBlockHeader __far*>(far_memory(static_cast<Segment>(block - 1), 0));
}

// Runs A:\ORVANTIS.COM, the program under test, with an empty command
// tail, and waits for it to end; false where DOS would not run it. Its
// status is then dos_child_status(). The helper's memory is cut to what
// it uses first: DOS gives a .COM program all free memory.
inline bool run_program_under_test() {
    static const char program[] = "A:\\ORVANTIS.COM";
    (void)dos_resize_own_memory(used_paragraphs());
    static const char empty_tail[] = "\0\r";
    ExecParameters parameters;
    set_exec_parameters(parameters, empty_tail);
    return dos_exec(program, &parameters) == 0;
}

// A helper's status where it cannot do what it is for.
enum { helper_failed = 1 };

// The next decimal number in the program's command tail from `at` (1 for
// the first), which it leaves past the number; 0 where there is none.
inline unsigned short command_tail_number(unsigned short& at) {
    const unsigned char* const tail = program_prefix.command_tail;
    while (at <= tail[0] && (tail[at] < '0' || tail[at] > '9')) ++at;
    unsigned short number = 0;
    for (; at <= tail[0] && tail[at] >= '0' && tail[at] <= '9'; ++at)
        number = static_cast<unsigned short>(number * 10 + (tail[at] - '0'));
    return number;
}

// The first decimal number in the program's command tail.
inline unsigned short command_tail_number() {
    unsigned short at = 1;
    return command_tail_number(at);
}

}  // namespace dos
