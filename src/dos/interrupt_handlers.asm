; The program's handlers for Ctrl-C and for critical errors, which DOS
; calls in place of the interpreter's while the program runs. Interrupt
; handlers end in IRET and keep every register, so they are written here;
; platform_dos.cpp installs them, and defines the state they share with it.
.8086
DGROUP group _TEXT, _BSS
assume cs:DGROUP, ds:DGROUP

ignore equ 0
retry equ 1
abort equ 2
fail equ 3
fail_allowed equ 08h            ; in AH on entry, from DOS 3.1 on
first_code equ 19               ; DOS 3's code for the first critical error, DI's 0
last_critical_error equ 88      ; DOS 3's and 4's last: a network's write fault
general_failure equ 31          ; DOS 3's code for DI's 0Ch
last_driver_code equ 0Ch        ; a driver's code past it is none of DOS's
device_or_write_bits equ 8100h  ; in AX on entry; neither is a disk's read
exit_interrupted equ 255
; _dos_critical_error_mode: what the critical error handler does.
ask_the_user equ 0
ignore_unasked equ 1
aborted equ 2                   ; as ignore_unasked, and the run is to end

_BSS segment word public 'BSS'
    extrn _dos_previous_critical_error_handler : dword, _dos_major_version : byte
    extrn _dos_critical_error : word, _dos_critical_error_mode : byte
    extrn _dos_broken_while_clearing : byte
_BSS ends

_TEXT segment byte public 'CODE'

; INT 23h, Ctrl-C or Ctrl-Break: dos_end_run (platform_dos.cpp) closes
; the table file, which keeps the lines written so far, and ends the run
; with status 255. DOS calls this with the registers and stack of the
; call it broke into, and takes any DOS call from it. A stack of another
; segment is the interpreter's, which clears the screen: DOS takes the
; interpreter for the running program then, and ending it would end the
; interpreter alone, so DOS is told to go on, and the program ends once
; the interpreter has. Otherwise the
; registers are the program's own; DS is loaded all the same, as the C++
; code needs it.
    extrn dos_end_run_ : near
    public dos_break_handler_
dos_break_handler_:
    push ax
    push bx
    mov ax, ss
    mov bx, cs
    cmp ax, bx
    pop bx
    pop ax
    je short end_on_break
    mov byte ptr cs:_dos_broken_while_clearing, 1
    iret
end_on_break:
    push cs
    pop ds
    cld
    mov al, exit_interrupted
    call dos_end_run_

; INT 24h, a critical error. The handler that was there before (the
; interpreter's) asks the user, with every register as DOS gave it. Retry
; goes on to DOS, and so does Ignore at a device (bit 7 of AH), not a disk.
; Abort, and Fail at a device (the program's own input or output, which
; it cannot do without), end the run at the failed call; any other answer
; fails the call: Fail from DOS 3.1 on, else the handler returns to the
; program itself, as DOS 2 leaves to it. Asked nothing (ignore_unasked,
; aborted), it lets a device's error or a disk's write go, and fails a
; disk's read: an ignored read hands DOS a sector never read. The cause is
; kept in _dos_critical_error (DOS 3's extended error, or DOS 2's code in
; DI plus 19); a code that DOS does not define, as a driver may give, is
; General failure. doc/DEVELOPING.md tells why each answer is as it is.
;
; On entry the stack holds DOS's return address and flags, then the
; program's registers at its INT 21h (AX, BX, CX, DX, SI, DI, BP, DS, ES),
; then the program's return address and flags.
    public dos_critical_error_handler_
dos_critical_error_handler_:
    push si
    push di
    push ax
    cmp byte ptr cs:_dos_major_version, 3
    jb short code_from_di
    push bx                                 ; 59h takes all but SS:SP
    push cx
    push dx
    push si
    push di
    push bp
    push ds
    push es
    mov ah, 59h
    xor bx, bx
    int 21h
    pop es
    pop ds
    pop bp
    pop di
    pop si
    pop dx
    pop cx
    pop bx
    jmp short keep_code
code_from_di:
    mov ax, di
    xor ah, ah
    cmp al, last_driver_code
    ja short unknown_code
    add al, first_code
keep_code:
    cmp ax, last_critical_error
    jbe short known_code
unknown_code:
    mov ax, general_failure
known_code:
    cmp byte ptr cs:_dos_critical_error_mode, ask_the_user
    jne short unasked
    mov cs:_dos_critical_error, ax
    pop ax                                  ; as DOS gave it
    push ax
    pushf                                   ; as for an INT
    call dword ptr cs:_dos_previous_critical_error_handler
    pop di                                  ; AX on entry: AH tells what DOS allows
    cmp al, retry
    je short go_on
    cmp al, ignore
    jne short not_ignored
    test di, di                             ; its sign, bit 7 of AH: not a disk's
    js short go_on
not_ignored:
    cmp al, abort
    je short abort_the_run
    test di, di
    jns short give_up
abort_the_run:
    mov byte ptr cs:_dos_critical_error_mode, aborted
give_up:
    mov ax, cs:_dos_critical_error
fail_with_code:                             ; AX the code, DI AX on entry
    xchg ax, di
    mov al, fail
    test ah, fail_allowed
    jz short fail_the_call
    cmp byte ptr cs:_dos_major_version, 3
    jb short fail_the_call
    jmp short pass_answer
go_on:
    mov word ptr cs:_dos_critical_error, 0
pass_answer:
    pop di
    pop si
    iret
unasked:                                    ; the code kept (an Abort's reason) stays
    pop di                                  ; AX on entry
    test di, device_or_write_bits
    jz short fail_with_code
    mov al, ignore
    jmp short pass_answer
fail_the_call:
    mov ax, di                              ; the code, in place of the program's AX
    pop di
    pop si
    add sp, 8                               ; DOS's return address and flags, and that AX
    pop bx
    pop cx
    pop dx
    pop si
    pop di
    pop bp
    pop ds
    pop es
    cld
    sti
    stc                                     ; the call failed
    retf 2                                  ; to the program, past its flags
_TEXT ends

end
