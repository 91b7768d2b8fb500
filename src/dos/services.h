// The DOS services that the DOS program uses: one small function each,
// its registers named in the constraints, and the carry flag turned into
// the DOS error code (0 when the call succeeded). Every service here
// exists in DOS 2.0, but for the version (DOS 1 too) and the extended
// error (DOS 3.0).
//
// The program is a .COM: CS, DS, ES and SS all hold its one segment, and
// a pointer is an offset in it.
#pragma once

#include <cstddef>

namespace dos {

using Error = unsigned short;
using Handle = unsigned short;
using Segment = unsigned short;

// DOS 3's code for a full disk; DOS itself reports one only as a write
// that puts fewer bytes than asked.
constexpr Error insufficient_disk_space = 0x27;
// A call that a critical-error handler answered with Fail (DOS 3.0+).
constexpr Error fail_on_critical_error = 0x53;

// INT 21h, AH=30h: the major version of DOS (0 for DOS 1, which does not
// know the call either).
inline unsigned char major_version() {
    unsigned short ax = 0x3000;
    asm volatile("int $0x21" : "+a"(ax) : : "bx", "cx");
    return static_cast<unsigned char>(ax & 0xFF);
}

// INT 21h, AH=09h: write a text ended by '$' to standard output; it is
// there in DOS 1 as well.
inline void write_dollar_text(const char* text) {
    unsigned short ax = 0x0900;
    asm volatile("int $0x21" : "+a"(ax) : "d"(text) : "memory");
}

// INT 20h: end the program, as DOS 1 has it.
[[noreturn]] inline void terminate_program() {
    asm volatile("int $0x20");
    __builtin_unreachable();
}

// The far address of an interrupt handler, offset first.
struct [[gnu::packed]] FarAddress {
    unsigned short offset;
    Segment segment;
};

// INT 21h, AH=35h: the handler of interrupt `number`.
inline FarAddress interrupt_vector(unsigned char number) {
    unsigned short ax = static_cast<unsigned short>(0x3500 | number), offset;
    Segment segment;
    asm volatile(
        "push %%es\n\t"
        "int $0x21\n\t"
        "movw %%es, %[segment]\n\t"
        "pop %%es"
        : "+a"(ax), "=b"(offset), [segment] "=r"(segment));
    return {offset, segment};
}

// INT 21h, AH=25h: make `handler`, in the program's own segment, the
// handler of interrupt `number`. DOS puts back INT 22h to 24h, which it
// keeps in the program segment prefix, when the program ends.
inline void set_interrupt_vector(unsigned char number, void (*handler)()) {
    unsigned short ax = static_cast<unsigned short>(0x2500 | number);
    asm volatile("int $0x21" : "+a"(ax) : "d"(reinterpret_cast<std::size_t>(handler)) : "memory");
}

// INT 21h, AH=59h: the extended error code of the last failed call (DOS
// 3.0+). It destroys every register but SS:SP, DS, ES and BP among them.
inline Error extended_error() {
    unsigned short ax = 0x5900, bx = 0;
    asm volatile(
        "push %%ds\n\t"
        "push %%es\n\t"
        "push %%ebp\n\t"
        "int $0x21\n\t"
        "pop %%ebp\n\t"
        "pop %%es\n\t"
        "pop %%ds"
        : "+a"(ax), "+b"(bx)
        :
        : "ecx", "edx", "esi", "edi", "memory");
    return ax;
}

inline unsigned short offset_of(const void* pointer) {
    return static_cast<unsigned short>(reinterpret_cast<std::size_t>(pointer));
}

// INT 21h, AH=3Ch: create a file, or empty it if it exists.
inline Error create_file(const char* name, Handle& handle) {
    unsigned short ax = 0x3C00;
    bool failed;
    asm volatile("int $0x21" : "+a"(ax), "=@ccc"(failed) : "c"(0), "d"(name) : "memory");
    if (failed) return ax;
    handle = ax;
    return 0;
}

// INT 21h, AH=3Eh: close a handle.
inline Error close_file(Handle handle) {
    unsigned short ax = 0x3E00;
    bool failed;
    asm volatile("int $0x21" : "+a"(ax), "=@ccc"(failed) : "b"(handle) : "memory");
    return failed ? ax : 0;
}

// INT 21h, AH=3Fh (read) or AH=40h (write): move up to `size` bytes
// between a handle and `buffer`; `count` tells how many moved.
inline Error transfer(unsigned short function, Handle handle, const void* buffer, unsigned short size,
                      unsigned short& count) {
    unsigned short ax = function;
    bool failed;
    asm volatile("int $0x21" : "+a"(ax), "=@ccc"(failed) : "b"(handle), "c"(size), "d"(buffer) : "memory");
    if (failed) return ax;
    count = ax;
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
constexpr unsigned short device_is_character_device = 0x80;
constexpr unsigned short device_is_console_output = 0x02;

// INT 21h, AX=4400h: the device information of a handle.
inline Error device_information(Handle handle, unsigned short& information) {
    unsigned short ax = 0x4400;
    bool failed;
    asm volatile("int $0x21" : "+a"(ax), "=@ccc"(failed), "=d"(information) : "b"(handle));
    return failed ? ax : 0;
}

// INT 21h, AH=4Ah: resize the program's own memory block (the one that
// ES names) to `paragraphs` of 16 bytes.
inline Error resize_memory(unsigned short paragraphs) {
    unsigned short ax = 0x4A00;
    bool failed;
    asm volatile("int $0x21" : "+a"(ax), "=@ccc"(failed), "+b"(paragraphs) : : "memory");
    return failed ? ax : 0;
}

// The parameter block of EXEC: the environment (0 for the caller's) and
// far pointers, offset first, to the command tail and two FCBs.
struct [[gnu::packed]] ExecParameters {
    Segment environment;
    unsigned short tail_offset, tail_segment;
    unsigned short fcb1_offset, fcb1_segment;
    unsigned short fcb2_offset, fcb2_segment;
};

// INT 21h, AX=4B00h: load and run `program`, and wait for it to end.
// DOS 2 returns from it with every register destroyed, SS:SP and DS
// among them, so the stack pointer is kept in memory and found again
// through CS, which the call leaves as it was; DS, ES and EBP are kept
// on the stack.
inline Error exec(const char* program, const ExecParameters& parameters) {
    static unsigned long saved_stack_pointer;
    unsigned short ax = 0x4B00;
    bool failed;
    unsigned long block = offset_of(&parameters), name = offset_of(program);
    asm volatile(
        "push %%ebp\n\t"
        "push %%ds\n\t"
        "push %%es\n\t"
        "movl %%esp, %%cs:%c[saved]\n\t"
        "int $0x21\n\t"
        "movw %%cs, %%bx\n\t"
        "movw %%bx, %%ss\n\t"  // no interrupt comes between these two
        "movl %%cs:%c[saved], %%esp\n\t"
        "pop %%es\n\t"
        "pop %%ds\n\t"
        "pop %%ebp\n\t"
        "cld"  // none of these moves or pops touch the carry flag
        : "+a"(ax), "=@ccc"(failed), "+b"(block), "+d"(name)
        : [saved] "i"(&saved_stack_pointer)
        : "ecx", "esi", "edi", "memory");
    return failed ? ax : 0;
}

// The program's own segment, which its program segment prefix begins.
inline Segment own_segment() {
    Segment segment;
    asm("movw %%cs, %0" : "=r"(segment));
    return segment;
}

// A byte of memory outside the program's own segment.
inline unsigned char read_far_byte(Segment segment, unsigned short offset) {
    unsigned char byte;
    asm volatile(
        "push %%es\n\t"
        "movw %w[segment], %%es\n\t"
        "movb %%es:(%%bx), %[byte]\n\t"
        "pop %%es"
        : [byte] "=q"(byte)
        : [segment] "r"(segment), "b"(offset)
        : "memory");
    return byte;
}

// A word of memory outside the program's own segment.
inline unsigned short read_far_word(Segment segment, unsigned short offset) {
    return static_cast<unsigned short>(read_far_byte(segment, offset) |
                                       read_far_byte(segment, static_cast<unsigned short>(offset + 1)) << 8);
}

// A field of a program segment prefix, which begins a program's segment.
constexpr unsigned short psp_environment_segment = 0x2C;

}  // namespace dos
