; SPDX-License-Identifier: MIT
; SCREEN FILE
; Writes the text of the 80 x 25 colour text screen into FILE, a line per
; row with its trailing blanks cut, so that a test can see what a program
; showed on the console.
        org     100h
        cpu     386

start:  mov     si, 81h
.blank: lodsb
        cmp     al, ' '
        je      .blank
        lea     dx, [si - 1]
.name:  cmp     al, 13
        je      .named
        cmp     al, ' '
        je      .named
        lodsb
        jmp     .name
.named: mov     byte [si - 1], 0
        mov     ah, 3Ch                 ; create FILE
        xor     cx, cx
        int     21h
        jc      .fail
        mov     bx, ax
        push    ds
        pop     es
        mov     ax, 0B800h
        mov     fs, ax
        xor     si, si                  ; the row's first cell
        mov     bp, 25
.row:   mov     di, line
        mov     cx, 80
        push    si
.cell:  mov     al, [fs:si]
        stosb
        add     si, 2
        loop    .cell
        pop     si
        add     si, 160
.trim:  cmp     di, line
        je      .end
        cmp     byte [di - 1], ' '
        jne     .end
        dec     di
        jmp     .trim
.end:   mov     ax, 0A0Dh
        stosw
        mov     cx, di
        sub     cx, line
        mov     dx, line
        mov     ah, 40h
        int     21h
        jc      .fail
        dec     bp
        jnz     .row
        mov     ah, 3Eh
        int     21h
        mov     ax, 4C00h
        int     21h
.fail:  mov     ax, 4C01h
        int     21h

line:   times 82 db 0
