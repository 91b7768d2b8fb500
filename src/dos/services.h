// The DOS services that the DOS program uses: one small function each.
// Each service is an Open Watcom `#pragma aux` sequence with its registers
// named; the functions in namespace dos turn its carry flag into the DOS
// error code (0 when the call succeeded). Every INT 21h function here is
// one of DOS 2.0's; 30h (version) and 09h answer on DOS 1 too.
//
// The program is a .COM: CS, DS and SS all hold its one segment, and a
// pointer is an offset in it. ES is free for any sequence to change.
#pragma once

#include <cstddef>

namespace dos {

typedef unsigned short Error;
typedef unsigned short Handle;
typedef unsigned short Segment;

// DOS 3's code for a full disk; DOS itself reports one only as a write
// that puts fewer bytes than asked.
const Error insufficient_disk_space = 0x27;

// The far address of an interrupt handler, offset first.
struct FarAddress {
    unsigned short offset;
    Segment segment;
};

// The parameter block of EXEC: the environment (0 for the caller's) and
// far pointers, offset first, to the command tail and two FCBs.
struct ExecParameters {
    Segment environment;
    unsigned short tail_offset, tail_segment;
    unsigned short fcb1_offset, fcb1_segment;
    unsigned short fcb2_offset, fcb2_segment;
};

}  // namespace dos

// The sequences. Those of calls that can fail leave AX as DOS gives it in
// the low word and the carry flag, spread by SBB, in the high word: all
// ones when the call failed.
// clang-format off
extern "C" {

unsigned char dos_get_version();
#pragma aux dos_get_version = \
    "mov ax,3000h" \
    "int 21h" \
    __value [__al] \
    __modify __exact [__ax __bx __cx]

// AH=09h: there in DOS 1 as well.
void dos_write_dollar_text(const char* text);
#pragma aux dos_write_dollar_text = \
    "mov ah,9" \
    "int 21h" \
    __parm [__dx] \
    __modify __exact [__ax]

// INT 20h: DOS 1's way to end; CS must hold the program segment prefix.
void dos_terminate_program();
#pragma aux dos_terminate_program = \
    "int 20h" \
    __aborts

unsigned long dos_get_interrupt_vector(unsigned char number);
#pragma aux dos_get_interrupt_vector = \
    "mov ah,35h" \
    "int 21h" \
    "mov dx,es" \
    __parm [__al] \
    __value [__dx __bx] \
    __modify __exact [__ax __bx __dx __es]

void dos_set_interrupt_vector(unsigned char number, void (*handler)());
#pragma aux dos_set_interrupt_vector = \
    "mov ah,25h" \
    "int 21h" \
    __parm [__al] [__dx] \
    __modify __exact [__ax]

unsigned long dos_create_file(const char* name);
#pragma aux dos_create_file = \
    "xor cx,cx" \
    "mov ah,3Ch" \
    "int 21h" \
    "sbb dx,dx" \
    __parm [__dx] \
    __value [__dx __ax] \
    __modify __exact [__ax __cx __dx]

// AX=3D00h: open for reading.
unsigned long dos_open_file(const char* name);
#pragma aux dos_open_file = \
    "mov ax,3D00h" \
    "int 21h" \
    "sbb dx,dx" \
    __parm [__dx] \
    __value [__dx __ax] \
    __modify __exact [__ax __dx]

// AX=4202h, to the end: the file's size in DX:AX, or all ones where the
// call failed.
unsigned long dos_seek_to_end(unsigned short handle);
#pragma aux dos_seek_to_end = \
    "mov ax,4202h" \
    "xor cx,cx" \
    "xor dx,dx" \
    "int 21h" \
    "sbb cx,cx" \
    "or ax,cx" \
    "or dx,cx" \
    __parm [__bx] \
    __value [__dx __ax] \
    __modify __exact [__ax __cx __dx]

unsigned long dos_close_file(unsigned short handle);
#pragma aux dos_close_file = \
    "mov ah,3Eh" \
    "int 21h" \
    "sbb dx,dx" \
    __parm [__bx] \
    __value [__dx __ax] \
    __modify __exact [__ax __dx]

// AH=3Fh (read) or AH=40h (write), as `function` has it in AH.
unsigned long dos_transfer(unsigned short function, unsigned short handle, unsigned short size,
                           const void* buffer);
#pragma aux dos_transfer = \
    "int 21h" \
    "sbb dx,dx" \
    __parm [__ax] [__bx] [__cx] [__dx] \
    __value [__dx __ax] \
    __modify __exact [__ax __dx]

// AX=4400h: the device information lands at `information`, where the
// call succeeded.
unsigned long dos_get_device_information(unsigned short handle, unsigned short* information);
#pragma aux dos_get_device_information = \
    "mov ax,4400h" \
    "int 21h" \
    "mov [si],dx" \
    "sbb dx,dx" \
    __parm [__bx] [__si] \
    __value [__dx __ax] \
    __modify __exact [__ax __dx]

// AH=4Ah resizes the block that ES names: the program's own, which its
// program segment prefix begins.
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

// AX=4B00h, in exec.asm: DOS 2 returns from it with every register
// destroyed, SS:SP among them. Returns 0 or the error code.
unsigned short dos_exec(const char* program, const dos::ExecParameters* parameters);
#pragma aux dos_exec \
    __parm [__dx] [__bx] \
    __value [__ax] \
    __modify [__ax __bx __cx __dx __si __di __es]

unsigned short dos_code_segment();
#pragma aux dos_code_segment = \
    "mov ax,cs" \
    __value [__ax] \
    __modify __exact [__ax]

unsigned char dos_read_far_byte(unsigned short segment, unsigned short offset);
#pragma aux dos_read_far_byte = \
    "mov es,dx" \
    "mov al,es:[bx]" \
    __parm [__dx] [__bx] \
    __value [__al] \
    __modify __exact [__al __es]

}  // extern "C"
// clang-format on

namespace dos {

inline bool call_failed(unsigned long result) { return (result >> 16) != 0; }
inline unsigned short call_value(unsigned long result) { return static_cast<unsigned short>(result); }
inline Error call_error(unsigned long result) { return call_failed(result) ? call_value(result) : 0; }

// INT 21h, AH=30h: the major version of DOS (0 for DOS 1, which does not
// know the call either).
inline unsigned char major_version() { return dos_get_version(); }

// INT 21h, AH=09h: write a text ended by '$' to standard output.
inline void write_dollar_text(const char* text) { dos_write_dollar_text(text); }

// INT 20h: end the program, as DOS 1 has it.
inline void terminate_program() { dos_terminate_program(); }

// INT 21h, AH=35h: the handler of interrupt `number`.
inline FarAddress interrupt_vector(unsigned char number) {
    const unsigned long vector = dos_get_interrupt_vector(number);
    FarAddress address;
    address.offset = static_cast<unsigned short>(vector);
    address.segment = static_cast<Segment>(vector >> 16);
    return address;
}

// INT 21h, AH=25h: make `handler`, in the program's own segment, the
// handler of interrupt `number`. DOS puts back INT 22h to 24h, which it
// keeps in the program segment prefix, when the program ends.
inline void set_interrupt_vector(unsigned char number, void (*handler)()) {
    dos_set_interrupt_vector(number, handler);
}

inline unsigned short offset_of(const void* pointer) { return reinterpret_cast<unsigned short>(pointer); }

// INT 21h, AH=3Ch: create a file, or empty it if it exists.
inline Error create_file(const char* name, Handle& handle) {
    const unsigned long result = dos_create_file(name);
    if (call_failed(result)) return call_value(result);
    handle = call_value(result);
    return 0;
}

// INT 21h, AX=3D00h, AX=4202h and AH=3Eh: the size of the file `name`, or
// all ones where it cannot be told.
inline unsigned long file_size(const char* name) {
    const unsigned long opened = dos_open_file(name);
    if (call_failed(opened)) return 0xFFFFFFFFul;
    const unsigned long size = dos_seek_to_end(call_value(opened));
    (void)dos_close_file(call_value(opened));
    return size;
}

// INT 21h, AH=3Eh: close a handle.
inline Error close_file(Handle handle) { return call_error(dos_close_file(handle)); }

// INT 21h, AH=3Fh (read) or AH=40h (write): move up to `size` bytes
// between a handle and `buffer`; `count` tells how many moved.
inline Error transfer(unsigned short function, Handle handle, const void* buffer, unsigned short size,
                      unsigned short& count) {
    const unsigned long result = dos_transfer(function, handle, size, buffer);
    if (call_failed(result)) return call_value(result);
    count = call_value(result);
    return 0;
}

// Reads up to `size` bytes; `count` is 0 at the end of the input.
inline Error read(Handle handle, void* buffer, unsigned short size, unsigned short& count) {
    return transfer(0x3F00, handle, buffer, size, count);
}

// Writes `size` bytes; `count` tells how many went, fewer when the disk
// is full. A size of 0 would cut the file off at its current position
// instead.
inline Error write(Handle handle, const void* data, unsigned short size, unsigned short& count) {
    return transfer(0x4000, handle, data, size, count);
}

// Bits of the device information that IOCTL 4400h gives.
const unsigned short device_is_character_device = 0x80;
const unsigned short device_is_console_output = 0x02;

// INT 21h, AX=4400h: the device information of a handle.
inline Error device_information(Handle handle, unsigned short& information) {
    return call_error(dos_get_device_information(handle, &information));
}

// INT 21h, AH=4Ah: resize the program's own memory block to `paragraphs`
// of 16 bytes.
inline Error resize_memory(unsigned short paragraphs) {
    return call_error(dos_resize_own_memory(paragraphs));
}

// INT 21h, AH=48h: the paragraphs of the largest block of memory that is
// free.
inline unsigned short largest_free_block() { return dos_get_largest_free_block(); }

// INT 21h, AH=0Dh: write out DOS's buffers.
inline void flush_buffers() { dos_flush_buffers(); }

// INT 21h, AX=4B00h: load and run `program`, and wait for it to end.
inline Error exec(const char* program, const ExecParameters& parameters) {
    return dos_exec(program, &parameters);
}

// The program's own segment, which its program segment prefix begins.
inline Segment own_segment() { return dos_code_segment(); }

// A byte of memory outside the program's own segment.
inline unsigned char read_far_byte(Segment segment, unsigned short offset) {
    return dos_read_far_byte(segment, offset);
}

// A word of memory outside the program's own segment.
inline unsigned short read_far_word(Segment segment, unsigned short offset) {
    return static_cast<unsigned short>(read_far_byte(segment, offset) |
                                       read_far_byte(segment, static_cast<unsigned short>(offset + 1)) << 8);
}

// Fields of a program segment prefix, which begins a program's segment.
const unsigned short psp_environment_segment = 0x2C;
const unsigned short psp_handle_table = 0x18;  // a byte a handle: its file, FFh for none
const unsigned short psp_paragraphs = 0x10;
const unsigned char closed_handle_entry = 0xFF;

// Takes `handle` out of the program's own handle table, so that DOS does
// not close it again as the program ends.
inline void forget_handle(Handle handle) {
    reinterpret_cast<unsigned char*>(psp_handle_table)[handle] = closed_handle_entry;
}

}  // namespace dos
