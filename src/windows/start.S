// The start-up of the Windows program, in place of the C runtime's, which
// would split a command line that the program never reads, and crash where
// it cannot: main() runs at once, and its status ends the process.
    .text
    .globl orvantis_start
orvantis_start:
    subq $40, %rsp                   // the callee's 32 bytes, and the stack kept on 16
    call main
    movl %eax, %ecx
    call *__imp_ExitProcess(%rip)

// GCC's main() calls this first, to run the constructors of static objects;
// the program has none.
    .globl __main
__main:
    ret
