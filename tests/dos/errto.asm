; SPDX-License-Identifier: MIT
; ERRTO [/PAD] [/=SIZE] [/KKEYS] ERRFILE CODEFILE PROGRAM [ARGUMENTS]
; The DOS shell of DOSBox cannot redirect standard error, so the tests start
; the program through this: it points handle 2 at ERRFILE, runs PROGRAM with
; the rest of the command line, and writes PROGRAM's exit code into
; CODEFILE as a decimal number. Handles 0 and 1 pass through as the shell
; redirected them. Memory for PROGRAM, in hexadecimal paragraphs: /PAD holds
; that much of the lowest free memory, so that PROGRAM lands that much
; higher; /=SIZE then leaves PROGRAM a hole of exactly SIZE paragraphs there,
; all else held, and a smaller one below it for the copy of the environment
; that DOS makes first. /K is
; followed by keys, four hexadecimal digits each (scan code, character),
; put into the BIOS keyboard buffer for PROGRAM to read from the console.
; /T is followed by a file name: PROGRAM's calls of INT 13h are watched, and
; afterwards that file gets one line, in hexadecimal: the diskette parameter
; table's vector (INT 1Eh) before PROGRAM ran and after it ended, the number
; of PROGRAM's INT 13h calls, how many of them found the vector pointing
; elsewhere than before, and the least and the greatest sectors per track
; (byte 4) of the table the vector pointed at during a call:
; "1E SSSS:OOOO SSSS:OOOO CALLS NNNN OWN NNNN EOT XX XX".
        org     100h
        cpu     386

ENV_ROOM equ    40h                     ; paragraphs for DOS's copy of the environment

start:  mov     sp, stack_top
        mov     bx, (stack_top - $$ + 100h + 15) / 16
        mov     ah, 4Ah                 ; keep only what this program needs
        int     21h

        mov     si, 81h
.blank: lodsb
        cmp     al, ' '
        je      .blank
        cmp     al, '/'
        je      .pad
        dec     si
        jmp     .names
.pad:   cmp     byte [si], 'K'
        je      .keys
        cmp     byte [si], 'T'
        je      .trace
        xor     bx, bx
        mov     byte [hole], 0
        cmp     byte [si], '='
        jne     .hex
        inc     si
        mov     byte [hole], 1
.hex:   lodsb
        sub     al, '0'
        cmp     al, 9
        jbe     .add
        sub     al, 'A' - '0' - 10
        cmp     al, 15
        ja      .padded
.add:   shl     bx, 4
        or      bl, al
        jmp     .hex
.padded:
        dec     si
        test    bx, bx
        jz      .blank
        cmp     byte [hole], 0
        je      .take
        ; DOS copies the environment into the first block it fits, then
        ; gives the program the largest. The copy's block comes first, and
        ; one paragraph held between keeps DOS from merging it with the hole;
        ; smaller free pieces below it are held on the way.
        push    bx
        mov     bx, ENV_ROOM
        mov     ah, 48h
        int     21h
        jc      failed
        mov     [env_segment], ax
.between:
        mov     bx, 1
        mov     ah, 48h
        int     21h
        jc      failed
        cmp     ax, [env_segment]
        jb      .between
        pop     bx
.take:  mov     ah, 48h                 ; allocate the pad, or the hole, first fit
        int     21h
        jc      failed
        cmp     byte [hole], 0
        je      .blank
        mov     [hole_segment], ax
        mov     bx, 0FFFFh              ; fails, and tells the largest block left
        mov     ah, 48h
        int     21h
        mov     ah, 48h                 ; which is taken too
        int     21h
        jc      failed
        mov     es, [hole_segment]      ; the hole and the room for the copy
        mov     ah, 49h                 ; are all that is free now
        int     21h
        mov     es, [env_segment]
        mov     ah, 49h
        int     21h
        push    cs
        pop     es
        jmp     .blank
        ; /K and four hexadecimal digits per key, scan code and character:
        ; each goes into the BIOS keyboard buffer, as if typed.
.keys:  inc     si
.key:   xor     bx, bx
        mov     cx, 4
.digit4:
        lodsb
        sub     al, '0'
        cmp     al, 9
        jbe     .add4
        sub     al, 'A' - '0' - 10
        cmp     al, 15
        ja      .keys_end
.add4:  shl     bx, 4
        or      bl, al
        loop    .digit4
        mov     cx, bx
        mov     ah, 05h                 ; INT 16h AH=05h: store a keystroke
        int     16h
        test    al, al
        jnz     failed                  ; the buffer is full
        jmp     .key
.keys_end:
        dec     si
        jmp     .blank
        ; /T and the name of the file for the watch of INT 13h.
.trace: inc     si
        mov     di, trace_name
        call    word_to
        jmp     .blank

.names: mov     di, err_name
        call    word_to
        mov     di, code_name
        call    word_to
        mov     di, prog_name
        call    word_to
        cmp     byte [prog_name], 0
        je      usage

        ; The rest of the line, from the blank after PROGRAM, is its tail.
        mov     di, tail + 1
        xor     cx, cx
.copy:  lodsb
        cmp     al, 0Dh
        je      .done
        stosb
        inc     cx
        jmp     .copy
.done:  mov     byte [di], 0Dh
        inc     cx
        mov     [tail], cl

        mov     ah, 3Ch                 ; create ERRFILE
        xor     cx, cx
        mov     dx, err_name
        int     21h
        jc      failed
        mov     bx, ax
        mov     cx, 2                   ; handle 2 becomes a copy of it
        mov     ah, 46h
        int     21h
        jc      failed
        mov     ah, 3Eh
        int     21h

        cmp     byte [trace_name], 0
        je      .run
        mov     ax, 351Eh               ; the diskette parameter table before
        int     21h
        mov     [dpt_before], bx
        mov     [dpt_before + 2], es
        mov     ax, 3513h               ; and INT 13h, watched from now on
        int     21h
        mov     [old13], bx
        mov     [old13 + 2], es
        push    cs
        pop     es
        mov     ax, 2513h
        mov     dx, watch13
        int     21h
.run:   mov     [block + 4], cs         ; the tail's segment; FCBs from this prefix
        mov     [block + 8], cs
        mov     [block + 12], cs
        mov     [saved_ss], ss
        mov     [saved_sp], sp
        mov     ax, 4B00h
        mov     dx, prog_name
        mov     bx, block
        int     21h
        cli
        mov     ss, [cs:saved_ss]
        mov     sp, [cs:saved_sp]
        sti
        push    cs
        pop     ds
        push    cs
        pop     es
        jc      failed

        mov     ah, 4Dh                 ; the program's exit code
        int     21h
        mov     [code], al

        cmp     byte [trace_name], 0
        je      .coded
        push    ds
        lds     dx, [old13]             ; INT 13h as it was
        mov     ax, 2513h
        int     21h
        pop     ds
        mov     ax, 351Eh               ; the diskette parameter table after
        int     21h
        mov     [dpt_after], bx
        mov     [dpt_after + 2], es
        push    cs
        pop     es
        mov     di, trace_line + 3
        mov     ax, [dpt_before + 2]
        call    hex_word
        inc     di
        mov     ax, [dpt_before]
        call    hex_word
        inc     di
        mov     ax, [dpt_after + 2]
        call    hex_word
        inc     di
        mov     ax, [dpt_after]
        call    hex_word
        add     di, 7
        mov     ax, [calls]
        call    hex_word
        add     di, 5
        mov     ax, [own]
        call    hex_word
        add     di, 5
        mov     ax, [eot_min]
        call    hex_byte
        inc     di
        mov     ax, [eot_max]
        call    hex_byte
        mov     ah, 3Ch
        xor     cx, cx
        mov     dx, trace_name
        int     21h
        jc      failed
        mov     bx, ax
        mov     ah, 40h
        mov     cx, trace_line_end - trace_line
        mov     dx, trace_line
        int     21h
        mov     ah, 3Eh
        int     21h
.coded:
        mov     ah, 3Ch                 ; CODEFILE: the code in decimal
        xor     cx, cx
        mov     dx, code_name
        int     21h
        jc      failed
        mov     bx, ax
        mov     al, [code]
        xor     ah, ah
        mov     di, number + 3
        mov     cl, 10
.digit: div     cl
        dec     di
        add     ah, '0'
        mov     [di], ah
        xor     ah, ah
        test    al, al
        jnz     .digit
        mov     dx, di
        mov     cx, number + 3
        sub     cx, di
        mov     ah, 40h
        int     21h
        mov     ah, 3Eh
        int     21h
        mov     al, [code]
        mov     ah, 4Ch
        int     21h

usage:
failed: mov     ah, 40h                 ; on the console: handle 2 may be a file by now
        mov     bx, 1
        mov     cx, fail_text_end - fail_text
        mov     dx, fail_text
        int     21h
        mov     ax, 4CFEh
        int     21h

; INT 13h while PROGRAM runs: counts the call, notes where INT 1Eh points
; and the sectors per track of that table, and goes on to the BIOS with
; every register and the flags as they came.
watch13:
        push    ax
        push    bx
        push    es
        inc     word [cs:calls]
        xor     ax, ax
        mov     es, ax
        les     bx, [es:1Eh * 4]
        mov     ax, es
        cmp     ax, [cs:dpt_before + 2]
        jne     .elsewhere
        cmp     bx, [cs:dpt_before]
        je      .table
.elsewhere:
        inc     word [cs:own]
.table: mov     al, [es:bx + 4]
        cmp     al, [cs:eot_min]
        jae     .not_less
        mov     [cs:eot_min], al
.not_less:
        cmp     al, [cs:eot_max]
        jbe     .not_more
        mov     [cs:eot_max], al
.not_more:
        pop     es
        pop     bx
        pop     ax
        jmp     far [cs:old13]

; AX as four hexadecimal digits at DI, AL as two; DI moves past them.
hex_word:
        push    ax
        mov     al, ah
        call    hex_byte
        pop     ax
hex_byte:
        push    ax
        shr     al, 4
        call    .digit
        pop     ax
.digit: and     al, 0Fh
        add     al, '0'
        cmp     al, '9'
        jbe     .store
        add     al, 'A' - '9' - 1
.store: stosb
        ret

; Copies the next blank-separated word at SI to DI, NUL-terminated.
word_to:
.skip:  lodsb
        cmp     al, ' '
        je      .skip
        cmp     al, 9
        je      .skip
.char:  cmp     al, 0Dh
        je      .end
        cmp     al, ' '
        je      .end
        cmp     al, 9
        je      .end
        stosb
        lodsb
        jmp     .char
.end:   dec     si                      ; leave the blank or CR for the caller
        mov     byte [di], 0
        ret

fail_text:      db      "ERRTO: cannot start the program", 13, 10
fail_text_end:

block:  dw      0                       ; the environment of this program
        dw      tail, 0
        dw      5Ch, 0
        dw      6Ch, 0

trace_line:     db      "1E SSSS:OOOO SSSS:OOOO CALLS NNNN OWN NNNN EOT XX XX", 13, 10
trace_line_end:
old13:  dd      0
dpt_before: dd  0
dpt_after: dd   0
calls:  dw      0
own:    dw      0
eot_min: dw     0FFh
eot_max: dw     0
trace_name: times 80 db 0
code:   db      0
hole:   db      0
hole_segment: dw 0
env_segment: dw 0
number: db      "000"
saved_ss: dw    0
saved_sp: dw    0
err_name:  times 80 db 0
code_name: times 80 db 0
prog_name: times 80 db 0
tail:   times 130 db 0
        align   16
        times   512 db 0
stack_top:
