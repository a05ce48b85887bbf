; SPDX-License-Identifier: MIT
; CHGLINE PERIOD[E]
; Stays resident and gives drive A: a change line that DOSBox's BIOS lacks,
; so that a program watching for disk changes can be run against one. INT
; 13h AH=15h answers 02h (a diskette drive with a change line). Every
; PERIOD-th call of AH=16h (PERIOD a decimal number from 1 to 99) the disk
; is taken out or, the next time, put back: taken out, the line goes active
; (16h answers 06h) and every transfer and verify answers 80h, as a drive
; with no disk times out; put back, the line stays active until the first
; transfer or verify, which answers 06h once, as a PC's BIOS does after the
; seek that resets it. With E the drive starts empty, the disk out. All
; else goes to the BIOS, the same image file throughout: the disk put back
; is the one taken out.
        org     100h
        cpu     386

start:  mov     si, 81h
        xor     ax, ax
.digit: mov     bl, [si]
        inc     si
        cmp     bl, ' '
        je      .digit
        sub     bl, '0'
        cmp     bl, 9
        ja      .done
        imul    ax, ax, 10
        add     al, bl
        jmp     .digit
.done:  cmp     bl, 'E' - '0'
        jne     .full
        mov     byte [present], 0
        mov     byte [active], 1
.full:  test    ax, ax
        jnz     .ok
        mov     dx, usage
        mov     ah, 9
        int     21h
        mov     ax, 4C01h
        int     21h
.ok:    mov     [period], al
        mov     [left], al
        mov     ax, 3513h
        int     21h
        mov     [old13], bx
        mov     [old13 + 2], es
        mov     dx, hook
        mov     ax, 2513h
        int     21h
        mov     dx, (resident_end - $$ + 100h + 15) / 16
        mov     ax, 3100h
        int     21h

usage:  db      "CHGLINE PERIOD[E]", 13, 10, "$"

hook:   sti
        cmp     dl, 0
        jne     .bios
        cmp     ah, 15h
        je      .type
        cmp     ah, 16h
        je      .line
        cmp     ah, 2
        jb      .bios
        cmp     ah, 5
        ja      .bios
        cmp     byte [cs:present], 0
        je      .empty
        cmp     byte [cs:active], 0
        je      .bios
        mov     byte [cs:active], 0
        mov     ah, 06h
        stc
        retf    2
.empty: mov     ah, 80h
        stc
        retf    2
.type:  mov     ah, 02h
        clc
        retf    2
.line:  dec     byte [cs:left]
        jnz     .tell
        push    ax
        mov     al, [cs:period]
        mov     [cs:left], al
        pop     ax
        xor     byte [cs:present], 1
        mov     byte [cs:active], 1
.tell:  cmp     byte [cs:active], 0
        je      .same
        mov     ah, 06h
        stc
        retf    2
.same:  mov     ah, 0
        clc
        retf    2
.bios:  jmp     far [cs:old13]

old13:  dd      0
period: db      0
left:   db      0
present: db     1
active: db      0
resident_end:
