# The program's handlers for Ctrl-C and for critical errors, which DOS
# calls in place of the interpreter's while the program runs. Interrupt
# handlers end in IRET and keep registers that C++ does not, so they are
# written here; platform_dos.cpp installs them.
    .code16
    .text

# INT 23h, Ctrl-C or Ctrl-Break: the run ends with status 255. DOS closes
# the table file, which keeps the lines written so far.
    .globl dos_break_handler
dos_break_handler:
    movw $0x4CFF, %ax
    int $0x21

# INT 24h, a critical error. The handler that was there before, usually
# the interpreter's, asks the user first. Retry is passed on to DOS; any
# other answer makes the DOS call fail, so that the program tells why: by
# answering Fail where DOS 3 or later allows it (bit 3 of AH), or else by
# failing the call itself, as DOS 2 leaves to a handler.
#
# On entry the stack holds DOS's return address and flags, then the
# program's registers at its INT 21h (AX, BX, CX, DX, SI, DI, BP, DS, ES),
# then the program's return address and flags. The low byte of DI tells
# the error; DOS 3 codes it as 19 plus that byte.
    .globl dos_critical_error_handler
dos_critical_error_handler:
    pushw %si
    pushw %di
    pushw %ax
    pushfw                                  # as for an INT
    lcallw *%cs:dos_previous_critical_error_handler
    popw %di                                # AX on entry: AH tells what DOS allows
    cmpb $1, %al                            # Retry
    je 1f
    movw %di, %ax
    movb $3, %al                            # Fail
    testb $0x08, %ah
    jz 2f
    cmpb $3, %cs:dos_major_version
    jb 2f
1:  popw %di
    popw %si
    iretw
2:  popw %di                                # the error code
    popw %si
    addw $6, %sp                            # DOS's return address and flags
    movw %di, %ax
    movb $0, %ah
    addw $19, %ax
    addw $2, %sp                            # the program's AX: the error replaces it
    popw %bx
    popw %cx
    popw %dx
    popw %si
    popw %di
    popw %bp
    popw %ds
    popw %es
    cld
    sti
    stc                                     # the call failed
    lretw $2                                # to the program, past its flags

    .bss
    .globl dos_previous_critical_error_handler, dos_major_version
dos_previous_critical_error_handler:
    .skip 4
dos_major_version:
    .skip 1
