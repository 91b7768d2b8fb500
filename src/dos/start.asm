; The start-up of the DOS .COM program. DOS loads it at 100h in one
; segment, which CS, DS, ES and SS all hold, with the program segment
; prefix below. The segments are laid out here, in the order that the
; compiler's code expects: code, constants, data, zeroed data, stack.
.8086
DGROUP group _TEXT, CONST, CONST2, _DATA, _BSS, _STACK
assume cs:DGROUP, ds:DGROUP

stack_size equ 2048
memory_end equ 2                ; in the prefix: the segment past the program's memory
standard_error equ 2
first_version_with_handles equ 2

_TEXT segment byte public 'CODE'
    extrn main_ : near, dos_end_run_ : near
    public _cstart_             ; the name that the compiler's main asks for
    public _program_prefix
_program_prefix label byte      ; DOS's program segment prefix, below the program
    org 100h
_cstart_:
    ; The version first: DOS 1 has no file handles, answers AL=0 to every
    ; call past 2Eh, and is told so in its own calls, 09h and INT 20h.
    mov ax, 3000h
    int 21h
    cmp al, first_version_with_handles
    jb short incorrect_version
    xchg ax, bp                 ; the version, kept past the zeroing below
    ; DOS may have given less memory than the program, its data and its
    ; stack take; nothing past the prefix is touched until that is known.
    mov ax, offset DGROUP:program_end
    add ax, 15
    mov cl, 4
    shr ax, cl                  ; the paragraphs the program needs
    mov bx, ds:[memory_end]
    mov dx, cs
    sub bx, dx
    cmp bx, ax
    jb short too_little_memory
    mov sp, offset DGROUP:program_end
    cld
    mov di, offset DGROUP:zeroed_data
    mov cx, offset DGROUP:stack_bottom
    sub cx, di
    xor al, al
    rep stosb                   ; DOS leaves memory as it was
    xchg ax, bp
    mov _dos_major_version, al
    call main_
    jmp dos_end_run_            ; its status in AL
incorrect_version:
    mov ah, 9
    mov dx, offset DGROUP:incorrect_version_text
    int 21h
    int 20h                     ; CS holds the prefix's segment, as INT 20h needs
too_little_memory:
    mov ah, 40h
    mov bx, standard_error
    mov cx, not_enough_memory_length
    mov dx, offset DGROUP:not_enough_memory
    int 21h
    mov ax, 4CFFh
    int 21h
_TEXT ends

CONST segment word public 'DATA'
; Whole, with the prefix that the C++ code's messages take from the
; dialogue: one write here costs fewer bytes than two.
not_enough_memory db "orvantis: not enough memory", 13, 10
not_enough_memory_length equ $ - not_enough_memory
incorrect_version_text db "Incorrect DOS version", 13, 10, "$"
CONST ends

CONST2 segment word public 'DATA'
CONST2 ends

_DATA segment word public 'DATA'
    ; C++ start-up would run the constructors of static objects from here;
    ; the program has none.
    public ___wcpp_4_data_init_fs_root_
___wcpp_4_data_init_fs_root_ dw 0
_DATA ends

_BSS segment word public 'BSS'
zeroed_data label byte
    public _dos_major_version
_dos_major_version db ?         ; 2 or later
_BSS ends

_STACK segment para public 'BSS'
stack_bottom label byte
    db stack_size dup(?)
    public _program_end
program_end label byte
_program_end label byte
_STACK ends

end _cstart_
