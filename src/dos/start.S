# The start-up of a DOS .COM program. DOS loads it at 100h in one segment,
# which CS, DS, ES and SS all hold, with the program segment prefix below.
    .code16
    .section .text.start, "ax"
    .globl _start
_start:
    movl $__stack_top, %esp     # the stack ends the program's memory
    cld
    movw $__bss_start, %di      # DOS leaves the rest of memory as it was
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    calll _Z4mainv              # freestanding, main is a plain C++ function
    movb $0x4C, %ah             # end the program, its status in AL
    int $0x21
