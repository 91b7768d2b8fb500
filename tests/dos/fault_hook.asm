; FAULT.COM's handler of INT 21h (fault.cpp): counts each call that can
; fail made under the prefix of the program that FAULT.COM runs, the first
; prefix other than its own that makes one, notes its function in a log,
; and fails the one whose number is _fault_failing_call: with the carry
; set and AX the error _fault_error, or, where that is 0, as a write
; (40h) that puts half the bytes asked. Every other call goes on to DOS.
.8086
DGROUP group _TEXT, _BSS
assume cs:DGROUP, ds:DGROUP

log_capacity equ 256
get_prefix equ 51h              ; DOS 2's, as 62h is DOS 3's
write_function equ 40h

_BSS segment word public 'BSS'
    extrn _fault_previous_handler : dword, _fault_launcher_prefix : word
    extrn _fault_program_prefix : word, _fault_counting : byte, _fault_calls : word
    extrn _fault_failing_call : word, _fault_error : word, _fault_log : byte
_BSS ends

_TEXT segment byte public 'CODE'

; The functions that can fail: create, open, close, read, write, seek,
; IOCTL, duplicate and force a handle, allocate, resize, EXEC, find a file.
failable db 3Ch, 3Dh, 3Eh, 3Fh, 40h, 42h, 44h, 45h, 46h, 48h, 4Ah, 4Bh, 4Eh
failable_count equ $ - failable

    public fault_hook_
fault_hook_:
    cmp byte ptr cs:_fault_counting, 0
    je short chain
    push di
    push cx
    mov di, offset DGROUP:failable
    mov cx, failable_count
find_function:
    cmp ah, cs:[di]
    je short found
    inc di
    loop find_function
    pop cx
    pop di
chain:
    jmp dword ptr cs:_fault_previous_handler

found:
    pop cx
    push ax
    push bx
    mov ah, get_prefix
    pushf
    call dword ptr cs:_fault_previous_handler
    cmp bx, cs:_fault_launcher_prefix
    je short not_counted
    cmp word ptr cs:_fault_program_prefix, 0
    jne short known_program
    mov cs:_fault_program_prefix, bx
known_program:
    cmp bx, cs:_fault_program_prefix
    jne short not_counted
    pop bx
    pop ax
    mov di, cs:_fault_calls
    cmp di, log_capacity
    jae short counted
    mov byte ptr cs:_fault_log[di], ah
counted:
    inc word ptr cs:_fault_calls
    mov di, cs:_fault_calls
    cmp di, cs:_fault_failing_call
    pop di
    jne short chain
    cmp word ptr cs:_fault_error, 0
    je short short_write
    mov ax, cs:_fault_error
    push bp
    mov bp, sp
    or word ptr [bp+6], 1                   ; the carry in the caller's flags
    pop bp
    iret
short_write:
    cmp ah, write_function
    jne short chain
    push cx
    shr cx, 1
    pushf
    call dword ptr cs:_fault_previous_handler
    pop cx                                  ; as the caller had it
    retf 2                                  ; with DOS's flags
not_counted:
    pop bx
    pop ax
    pop di
    jmp short chain
_TEXT ends

end
