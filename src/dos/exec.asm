; EXEC (INT 21h, AX=4B00h) for the C++ code, as dos_exec(program in DX,
; parameter block in BX): AX is 0, or the error code. DOS 2 returns from
; EXEC with every register destroyed, SS:SP and DS among them, so the
; stack pointer is kept in memory and found again through CS, which the
; call leaves as it was; DS and BP are kept on the stack.
.8086
DGROUP group _TEXT, _BSS
assume cs:DGROUP, ds:DGROUP

_TEXT segment byte public 'CODE'
    public dos_exec_
dos_exec_:
    push bp
    push ds
    mov cs:saved_stack_pointer, sp
    push ds
    pop es                                  ; ES:BX, the parameter block
    mov ax, 4B00h
    int 21h
    cli                                     ; early 8088s let an interrupt in after a move to SS
    mov bx, cs
    mov ss, bx
    mov sp, cs:saved_stack_pointer
    sti
    pop ds
    pop bp
    cld                                     ; none of these touch the carry flag
    jc short exec_failed
    xor ax, ax
exec_failed:
    ret
_TEXT ends

_BSS segment word public 'BSS'
saved_stack_pointer dw ?
_BSS ends

end
