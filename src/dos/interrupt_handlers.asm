; The program's handlers for Ctrl-C and for critical errors, which DOS
; calls in place of the interpreter's while the program runs. Interrupt
; handlers end in IRET and keep every register, so they are written here;
; platform_dos.cpp installs them, and defines the state they share with it.
.8086
DGROUP group _TEXT, _BSS
assume cs:DGROUP, ds:DGROUP

ignore equ 0
retry equ 1
fail equ 3
fail_allowed equ 08h            ; in AH on entry, from DOS 3.1 on
first_code equ 19               ; DOS 3's code for the first critical error, DI's 0

_BSS segment word public 'BSS'
    extrn _dos_previous_critical_error_handler : dword, _dos_major_version : byte
    extrn _dos_critical_error : word, _dos_ignore_critical_errors : byte
_BSS ends

_TEXT segment byte public 'CODE'

; INT 23h, Ctrl-C or Ctrl-Break: dos_end_on_break (platform_dos.cpp)
; closes the table file, which keeps the lines written so far, and ends
; the run with status 255. DOS calls this with the program's registers and
; stack, and takes any DOS call from it.
    extrn dos_end_on_break_ : near
    public dos_break_handler_
dos_break_handler_:
    cld
    call dos_end_on_break_

; INT 24h, a critical error. The handler that was there before, usually
; the interpreter's, asks the user first. Retry is passed on to DOS; any
; other answer makes the DOS call fail, so that the program tells why: by
; answering Fail where DOS 3 or later allows it (bit 3 of AH), or else by
; failing the call itself, as DOS 2 leaves to a handler. Once the program
; has nothing left to fail (_dos_ignore_critical_errors), it answers
; Ignore instead, and DOS goes on.
;
; Whatever DOS then returns (FreeDOS returns a failed read as no bytes,
; and a failed close with its own code), the cause is kept for the
; program in _dos_critical_error; a Retry takes it back. DOS 3 and later
; tell it as the extended error (INT 21h, 59h, which a handler may call),
; a sharing violation among them, which none of DI's codes names; on DOS
; 2 the low byte of DI tells it, which DOS 3 codes as 19 plus that byte.
;
; The handler that it asks gets every register as DOS gave it. What the
; interpreters read: AL, the drive; AH, whether DOS was reading or writing
; (bit 0), what failed (bits 1 and 2, and bit 7 for a character device or
; a bad FAT) and, from DOS 3.1 on, which of Fail, Retry and Ignore it
; allows (bits 3 to 5); DI, the error; and, from DOS 3 on, BP:SI, the
; device's header, whose attribute word and name MS-DOS 3 and 4 print for
; a character device. MS-DOS 4.00 also asks DOS for the extended error
; (INT 21h, 59h), which the state of the failed call must still hold.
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
    add ax, first_code
keep_code:
    mov cs:_dos_critical_error, ax
    pop ax                                  ; as DOS gave it
    push ax
    pushf                                   ; as for an INT
    call dword ptr cs:_dos_previous_critical_error_handler
    pop di                                  ; AX on entry: AH tells what DOS allows
    cmp al, retry
    je short retry_the_call
    cmp byte ptr cs:_dos_ignore_critical_errors, 0
    jne short ignore_the_error
    mov ax, di
    mov al, fail
    test ah, fail_allowed
    jz short fail_the_call
    cmp byte ptr cs:_dos_major_version, 3
    jb short fail_the_call
    jmp short pass_answer
ignore_the_error:
    mov al, ignore
    jmp short pass_answer
retry_the_call:
    mov word ptr cs:_dos_critical_error, 0
pass_answer:
    pop di
    pop si
    iret
fail_the_call:
    pop di
    pop si
    add sp, 6                               ; DOS's return address and flags
    mov ax, cs:_dos_critical_error
    add sp, 2                               ; the program's AX: the error replaces it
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
