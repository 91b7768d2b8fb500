// The DOS services that the DOS program uses, and the structures they
// share with it. Each service is an Open Watcom `#pragma aux` sequence with
// its registers named, called by its own name; a function in namespace dos
// stands beside a sequence only where it adds something: the carry flag
// turned into the DOS error code (0 when the call succeeded), or a value
// taken out of the result. Every INT 21h function here is one of DOS
// 2.0's; start.asm asks the version, and refuses DOS 1, first.
//
// The program is a .COM: CS, DS and SS all hold its one segment, and a
// near pointer is an offset in it; memory elsewhere is reached through
// far pointers. ES is free for any sequence to change.
#pragma once

#include <cstddef>

namespace dos {

typedef unsigned short Error;
typedef unsigned short Handle;
typedef unsigned short Segment;

// DOS 3's code for a full disk; DOS itself reports one only as a write
// that puts fewer bytes than asked.
const Error insufficient_disk_space = 0x27;
const Error drive_not_ready = 0x15;
const Error sharing_violation = 0x20;
const std::size_t paragraph_size = 16;

// The program segment prefix, which begins a program's segment.
struct ProgramSegmentPrefix {
    unsigned char exit_call[2];       // 00h: INT 20h
    Segment memory_end;               // 02h: the segment past the program's memory
    unsigned char dos_call[6];        // 04h
    unsigned long handlers[3];        // 0Ah: INT 22h to 24h, as the program found them
    Segment parent;                   // 16h: the prefix of the program that ran it
    unsigned char handles[20];        // 18h: each handle's file, closed_handle where none
    Segment environment;              // 2Ch: "NAME=value" entries, 0 where there are none
    unsigned char reserved[0x52];     // 2Eh
    unsigned char command_tail[128];  // 80h: its length, the text and a CR
};
const unsigned char closed_handle = 0xFF;

// What AH=4Eh leaves in the disk transfer area of the file it finds.
struct FoundFile {
    unsigned char search[0x15];  // 00h: DOS's own, for a search that goes on
    unsigned char attributes;    // 15h
    unsigned short time;         // 16h
    unsigned short date;         // 18h
    unsigned long size;          // 1Ah
    char name[13];               // 1Eh
};
const unsigned short prefix_paragraphs = sizeof(ProgramSegmentPrefix) / paragraph_size;

// The parameter block of EXEC: the environment (0 for the caller's), the
// command tail and the two FCBs.
struct ExecParameters {
    Segment environment;
    const char __far* command_tail;
    const char __far* first_fcb;
    const char __far* second_fcb;
};

// The interrupt vectors, at 0000:0000: each a far address, its segment
// in the high word.
const unsigned interrupt_count = 256;
typedef unsigned long InterruptVector;

// The memory at `segment`:`offset`, outside the program's own segment.
inline unsigned char __far* far_memory(Segment segment, unsigned short offset) {
    return reinterpret_cast<unsigned char __far*>(static_cast<unsigned long>(segment) << 16 | offset);
}

}  // namespace dos

// The program's own prefix, at offset 0 of its segment, and the end of its
// stack, where its memory ends (start.asm).
extern "C" dos::ProgramSegmentPrefix program_prefix;
extern "C" char program_end[];

namespace dos {

// The program's one segment, which CS, DS and SS hold.
inline Segment own_segment() {
    return static_cast<Segment>(
        reinterpret_cast<unsigned long>(static_cast<const void __far*>(&program_prefix)) >> 16);
}

}  // namespace dos

// The sequences. Those of calls that can fail leave AX as DOS gives it in
// the low word and the carry flag, spread by SBB, in the high word: all
// ones when the call failed.
// clang-format off
extern "C" {

// AH=4Ch: end the program with `status`.
void dos_exit(unsigned char status);
#pragma aux dos_exit = \
    "mov ah,4Ch" \
    "int 21h" \
    __parm [__al] \
    __aborts

// AH=35h: the handler of interrupt `number`, its segment in the high word.
unsigned long dos_get_interrupt_vector(unsigned char number);
#pragma aux dos_get_interrupt_vector = \
    "mov ah,35h" \
    "int 21h" \
    "mov dx,es" \
    __parm [__al] \
    __value [__dx __bx] \
    __modify __exact [__ax __bx __dx __es]

// AH=25h: make `handler`, in the program's own segment, the handler of
// interrupt `number`. DOS puts back INT 22h to 24h, which it keeps in the
// program segment prefix, when the program ends.
void dos_set_interrupt_vector(unsigned char number, void (*handler)());
#pragma aux dos_set_interrupt_vector = \
    "mov ah,25h" \
    "int 21h" \
    __parm [__al] [__dx] \
    __modify __exact [__ax]

// AH=25h: make `handler`, a far address (its segment in the high word),
// the handler of interrupt `number`.
void dos_set_far_interrupt_vector(unsigned char number, unsigned long handler);
#pragma aux dos_set_far_interrupt_vector = \
    "push ds" \
    "mov ds,cx" \
    "mov ah,25h" \
    "int 21h" \
    "pop ds" \
    __parm [__al] [__cx __dx] \
    __modify __exact [__ax]

// AH=3Ch: create a file, or empty it if it exists; the handle in AX.
unsigned long dos_create_file(const char* name);
#pragma aux dos_create_file = \
    "xor cx,cx" \
    "mov ah,3Ch" \
    "int 21h" \
    "sbb dx,dx" \
    __parm [__dx] \
    __value [__dx __ax] \
    __modify __exact [__ax __cx __dx]

// AH=3Dh: open a file, for reading, writing or both (`mode` 0, 1 or 2,
// and from DOS 3 on the sharing that it allows in bits 4 to 6); the
// handle in AX.
unsigned long dos_open_file(const char* name, unsigned char mode);
#pragma aux dos_open_file = \
    "mov ah,3Dh" \
    "int 21h" \
    "sbb dx,dx" \
    __parm [__dx] [__al] \
    __value [__dx __ax] \
    __modify __exact [__ax __dx]

// AH=4Eh: find the first file that `name` matches, hidden, system and
// read-only ones among them, and leave what is known of it in the
// disk transfer area, by default the command tail of the program segment
// prefix.
unsigned long dos_find_first_file(const char* name);
#pragma aux dos_find_first_file = \
    "mov cx,7" \
    "mov ah,4Eh" \
    "int 21h" \
    "sbb dx,dx" \
    __parm [__dx] \
    __value [__dx __ax] \
    __modify __exact [__ax __cx __dx]

// AH=45h: a second handle onto the file of `handle`, in AX.
unsigned long dos_duplicate_handle(unsigned short handle);
#pragma aux dos_duplicate_handle = \
    "mov ah,45h" \
    "int 21h" \
    "sbb dx,dx" \
    __parm [__bx] \
    __value [__dx __ax] \
    __modify __exact [__ax __dx]

// AH=3Eh: close a handle.
unsigned long dos_close_file(unsigned short handle);
#pragma aux dos_close_file = \
    "mov ah,3Eh" \
    "int 21h" \
    "sbb dx,dx" \
    __parm [__bx] \
    __value [__dx __ax] \
    __modify __exact [__ax __dx]

// AX=4200h: move a handle's position to the file's start.
unsigned long dos_seek_to_start(unsigned short handle);
#pragma aux dos_seek_to_start = \
    "mov ax,4200h" \
    "xor cx,cx" \
    "xor dx,dx" \
    "int 21h" \
    "sbb dx,dx" \
    __parm [__bx] \
    __value [__dx __ax] \
    __modify __exact [__ax __cx __dx]

// AH=3Fh (read) or AH=40h (write), as `function` has it in AH: move up
// to `size` bytes between a handle and `buffer`; the count moved in AX.
unsigned long dos_transfer(unsigned short function, unsigned short handle, unsigned short size,
                           const void* buffer);
#pragma aux dos_transfer = \
    "int 21h" \
    "sbb dx,dx" \
    __parm [__ax] [__bx] [__cx] [__dx] \
    __value [__dx __ax] \
    __modify __exact [__ax __dx]

// AX=4400h: the device information of a handle lands at `information`,
// where the call succeeded.
unsigned long dos_get_device_information(unsigned short handle, unsigned short* information);
#pragma aux dos_get_device_information = \
    "mov ax,4400h" \
    "int 21h" \
    "mov [si],dx" \
    "sbb dx,dx" \
    __parm [__bx] [__si] \
    __value [__dx __ax] \
    __modify __exact [__ax __dx]

// AH=4Ah: resize the program's own memory block, which its program
// segment prefix begins, to `paragraphs`.
unsigned long dos_resize_own_memory(unsigned short paragraphs);
#pragma aux dos_resize_own_memory = \
    "mov ax,cs" \
    "mov es,ax" \
    "mov ah,4Ah" \
    "int 21h" \
    "sbb dx,dx" \
    __parm [__bx] \
    __value [__dx __ax] \
    __modify __exact [__ax __bx __dx __es]

// AH=48h for more memory than there is fails, and tells in BX the
// paragraphs of the largest free block.
unsigned short dos_get_largest_free_block();
#pragma aux dos_get_largest_free_block = \
    "mov ah,48h" \
    "mov bx,0FFFFh" \
    "int 21h" \
    __value [__bx] \
    __modify __exact [__ax __bx]

// AH=0Dh: write out every buffer that DOS holds.
void dos_flush_buffers();
#pragma aux dos_flush_buffers = \
    "mov ah,0Dh" \
    "int 21h" \
    __modify __exact [__ax]

// AX=4B00h, in exec.asm: load and run `program`, and wait for it to end.
// DOS 2 returns from it with every register destroyed, SS:SP among them.
// Returns 0 or the error code.
unsigned short dos_exec(const char* program, const dos::ExecParameters* parameters);
#pragma aux dos_exec \
    __parm [__dx] [__bx] \
    __value [__ax] \
    __modify [__ax __bx __cx __dx __si __di __es]

// AH=4Dh: how the program that EXEC last ran ended, in AH (see
// dos::ended_itself), and its exit status, in AL.
unsigned short dos_child_status();
#pragma aux dos_child_status = \
    "mov ah,4Dh" \
    "int 21h" \
    __value [__ax] \
    __modify __exact [__ax]

}  // extern "C"
// clang-format on

namespace dos {

inline bool call_failed(unsigned long result) { return (result >> 16) != 0; }

// The error of a sequence's result, or 0.
inline Error call_error(unsigned long result) { return call_failed(result) ? static_cast<Error>(result) : 0; }

// The error of a sequence's result, or 0 with its value in `value`.
inline Error take_result(unsigned long result, unsigned short& value) {
    if (call_failed(result)) return static_cast<Error>(result);
    value = static_cast<unsigned short>(result);
    return 0;
}

inline Error create_file(const char* name, Handle& handle) {
    return take_result(dos_create_file(name), handle);
}

inline Error close_file(Handle handle) { return call_error(dos_close_file(handle)); }

inline Error seek_to_start(Handle handle) { return call_error(dos_seek_to_start(handle)); }

// Reads up to `size` bytes; `count` is 0 at the end of the input.
inline Error read(Handle handle, void* buffer, unsigned short size, unsigned short& count) {
    return take_result(dos_transfer(0x3F00, handle, size, buffer), count);
}

// Writes `size` bytes; `count` tells how many went, fewer when the disk
// is full. A size of 0 would cut the file off at its current position
// instead.
inline Error write(Handle handle, const void* data, unsigned short size, unsigned short& count) {
    return take_result(dos_transfer(0x4000, handle, size, data), count);
}

// The paragraphs that the program uses, from its prefix to the end of its
// stack: DOS gives a .COM program all free memory, and it keeps these
// alone, so that a program that it runs has room.
inline unsigned short used_paragraphs() {
    return static_cast<unsigned short>((reinterpret_cast<std::size_t>(program_end) + paragraph_size - 1) /
                                       paragraph_size);
}

// EXEC's parameters for a program run with the command tail `tail` (its
// length, the text and a CR), the caller's environment, and two FCBs with
// no drive and no name.
inline void set_exec_parameters(ExecParameters& parameters, const char* tail) {
    static const char blank_fcb[16] = {0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    parameters.environment = 0;
    parameters.command_tail = tail;
    parameters.first_fcb = parameters.second_fcb = blank_fcb;
}

// Bits of the device information that IOCTL 4400h gives.
const unsigned short device_is_character_device = 0x80;
const unsigned short device_is_null = 0x04;
const unsigned short device_is_console_output = 0x02;

// How a program ended, in the high byte of dos_child_status(): by
// itself, or else by a Ctrl-C (1) or an Abort at a critical error (2).
const unsigned short how_ended = 0xFF00;
const unsigned short ended_itself = 0;

inline Error device_information(Handle handle, unsigned short& information) {
    return call_error(dos_get_device_information(handle, &information));
}

}  // namespace dos
