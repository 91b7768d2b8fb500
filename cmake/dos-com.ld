/* A DOS .COM program: one segment, loaded at 100h after the program
   segment prefix. The file holds the code and data; the zeroed data and
   the stack follow them in memory, and the whole program stays within
   the segment's 64 KiB. */
OUTPUT_FORMAT(binary)
ENTRY(_start)
stack_size = 2K;

SECTIONS {
    . = 0x100;
    .text : { *(.text.start) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    /* Nothing runs constructors here. */
    .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        __bss_end = .;
    }
    . = ALIGN(16);
    . += stack_size;
    __stack_top = .;
    __program_end = .;
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}

ASSERT(SIZEOF(.init_array) == 0, "static constructors would never run")
ASSERT(__program_end <= 0x10000, "the program does not fit in its 64 KiB")
