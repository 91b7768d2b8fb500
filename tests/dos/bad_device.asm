; BAD.SYS: a character device, BAD, whose driver fails every request but
; its initialisation with the error code FFh, which no DOS defines, as a
; driver gone wrong may. Built with nasm -f bin; loaded by DEVICE=BAD.SYS.
bits 16
org 0

initialise equ 0
done equ 0100h
failed_with_ffh equ 81FFh

header:
    dd -1                       ; the last driver of its file
    dw 8000h                    ; a character device
    dw strategy
    dw interrupt
    db "BAD     "
request:
    dd 0

strategy:
    mov [cs:request], bx
    mov [cs:request + 2], es
    retf

interrupt:
    push bx
    push ds
    lds bx, [cs:request]
    cmp byte [bx + 2], initialise
    jne fail
    mov word [bx + 14], end_of_driver
    mov [bx + 16], cs
    mov word [bx + 3], done
    jmp short return
fail:
    mov word [bx + 3], failed_with_ffh
return:
    pop ds
    pop bx
    retf

end_of_driver:
