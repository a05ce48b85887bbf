; SPDX-License-Identifier: MIT
; ERRTO [/PAD] [/=SIZE] [/KKEYS] [/QCOUNT] [/M] [/R] ERRFILE CODEFILE PROGRAM [ARGUMENTS]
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
; /Q raises INT 1Bh, as the BIOS does for Ctrl-Break, just before the
; COUNT-th (hexadecimal) INT 13h call of PROGRAM. INT 1Bh must point where
; it pointed before once PROGRAM has ended: else ERRTO fails, and writes no
; CODEFILE. /M makes INT 13h refuse a read, write or format whose buffer
; crosses a 64 KB boundary of physical memory with status 09h, as a PC's
; BIOS does (the DMA controller cannot cross one) and DOSBox's does not.
; /R writes TRACE.TXT: R for each run of DOS disk resets (INT 21h AH=0Dh)
; and W for each run of INT 13h writes and formats, in their order.
; /T is followed by a file name: PROGRAM's calls of INT 13h are watched, and
; afterwards that file gets one line, in hexadecimal: the diskette parameter
; table's vector (INT 1Eh) before PROGRAM ran and after it ended, the number
; of PROGRAM's INT 13h calls, how many of them found the vector pointing
; elsewhere than before, and the least and the greatest sectors per track
; (byte 4) of the table the vector pointed at during a call:
; "1E SSSS:OOOO SSSS:OOOO CALLS NNNN OWN NNNN EOT XX XX".
; The letters of options are none of the hexadecimal digits of /PAD.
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
        cmp     byte [si], 'Q'
        je      .break
        cmp     byte [si], 'R'
        jne     .notr
        inc     si
        mov     byte [trace], 1
        jmp     .blank
.notr:  cmp     byte [si], 'T'
        je      .watch
        cmp     byte [si], 'M'
        jne     .notd
        inc     si
        mov     byte [dma_check], 1
        jmp     .blank
.notd:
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
.break: inc     si
        xor     bx, bx
.bdigit:
        lodsb
        sub     al, '0'
        cmp     al, 9
        jbe     .badd
        sub     al, 'A' - '0' - 10
        cmp     al, 15
        ja      .bend
.badd:  shl     bx, 4
        or      bl, al
        jmp     .bdigit
.bend:  dec     si
        mov     [break_at], bx
        jmp     .blank
        ; /T and the name of the file for the watch of INT 13h.
.watch: inc     si
        mov     di, watch_name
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

        mov     ax, 351Bh               ; the Ctrl-Break vector, to compare afterwards
        int     21h
        mov     [old1b], bx
        mov     [old1b + 2], es
        push    cs
        pop     es
        mov     ax, [break_at]
        or      al, [dma_check]
        or      al, [trace]
        test    ax, ax
        jz      .exec
        mov     ax, 3513h
        int     21h
        mov     [old13], bx
        mov     [old13 + 2], es
        push    cs
        pop     es
        mov     ax, 2513h
        mov     dx, int13_hook
        int     21h
        cmp     byte [trace], 0
        je      .exec
        mov     ax, 3521h
        int     21h
        mov     [old21], bx
        mov     [old21 + 2], es
        push    cs
        pop     es
        mov     ax, 2521h
        mov     dx, int21_hook
        int     21h
.exec:  cmp     byte [watch_name], 0
        je      .run
        mov     ax, 351Eh               ; the diskette parameter table before
        int     21h
        mov     [dpt_before], bx
        mov     [dpt_before + 2], es
        mov     ax, 3513h               ; and INT 13h, watched from now on
        int     21h
        mov     [watch_old13], bx
        mov     [watch_old13 + 2], es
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

        cmp     word [watch_old13 + 2], 0
        je      .unwatched
        push    ds
        mov     ax, 2513h
        lds     dx, [watch_old13]       ; INT 13h as it was
        int     21h
        pop     ds
        mov     ax, 351Eh               ; the diskette parameter table after
        int     21h
        mov     [dpt_after], bx
        mov     [dpt_after + 2], es
        push    cs
        pop     es
.unwatched:
        cmp     word [old21 + 2], 0
        je      .dos_unhooked
        push    ds
        mov     ax, 2521h
        lds     dx, [old21]
        int     21h
        pop     ds
.dos_unhooked:
        cmp     word [old13 + 2], 0
        je      .unhooked
        push    ds
        mov     ax, 2513h
        lds     dx, [old13]
        int     21h
        pop     ds
.unhooked:
        mov     ax, 351Bh
        int     21h
        cmp     bx, [old1b]
        jne     failed
        mov     ax, es
        cmp     ax, [old1b + 2]
        jne     failed
        push    cs
        pop     es

        mov     ah, 4Dh                 ; the program's exit code
        int     21h
        mov     [code], al

        cmp     byte [watch_name], 0
        je      .coded
        mov     di, watch_line + 3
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
        mov     dx, watch_name
        int     21h
        jc      failed
        mov     bx, ax
        mov     ah, 40h
        mov     cx, watch_line_end - watch_line
        mov     dx, watch_line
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
        cmp     byte [trace], 0
        je      .end
        mov     ah, 3Ch                 ; TRACE.TXT
        xor     cx, cx
        mov     dx, trace_name
        int     21h
        jc      failed
        mov     bx, ax
        mov     ah, 40h
        mov     cx, [log_length]
        mov     dx, log
        int     21h
        mov     ah, 3Eh
        int     21h
.end:   mov     al, [code]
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

; INT 13h while /Q counts down or /M checks: Ctrl-Break just before the call it names.
int13_hook:
        cmp     byte [cs:trace], 0
        je      .checked
        cmp     ah, 03h
        je      .write
        cmp     ah, 05h
        jne     .checked
.write: push    ax
        mov     al, 'W'
        call    log_event
        pop     ax
.checked:
        cmp     byte [cs:dma_check], 0
        je      .count
        cmp     ah, 02h
        jb      .count
        cmp     ah, 03h
        jbe     .sectors
        cmp     ah, 05h
        jne     .count
        push    eax                     ; a format reads 4 bytes per sector
        push    ebx
        push    ecx
        movzx   ecx, al
        shl     ecx, 2
        jmp     .check
.sectors:
        push    eax
        push    ebx
        push    ecx
        movzx   ecx, al
        shl     ecx, 9
.check: movzx   eax, bx
        mov     bx, es
        movzx   ebx, bx
        shl     ebx, 4
        add     eax, ebx                ; the buffer's physical address
        movzx   ebx, ax                 ; its offset in its 64 KB
        add     ebx, ecx
        cmp     ebx, 10000h
        pop     ecx
        pop     ebx
        pop     eax
        jbe     .count
        mov     ah, 09h
        stc
        retf    2
.count: cmp     word [cs:break_at], 0
        je      .chain
        dec     word [cs:break_at]
        jnz     .chain
        int     1Bh
.chain: jmp     far [cs:old13]

; INT 21h while /R traces: disk resets are logged.
int21_hook:
        cmp     ah, 0Dh
        jne     .chain
        push    ax
        mov     al, 'R'
        call    log_event
        pop     ax
.chain: jmp     far [cs:old21]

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
        jmp     far [cs:watch_old13]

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

; Appends AL to the trace unless it is the last event logged already.
log_event:
        push    bx
        mov     bx, [cs:log_length]
        cmp     bx, LOG_SIZE
        jae     .done
        test    bx, bx
        jz      .put
        cmp     [cs:log + bx - 1], al
        je      .done
.put:   mov     [cs:log + bx], al
        inc     word [cs:log_length]
.done:  pop     bx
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

code:   db      0
watch_line:     db      "1E SSSS:OOOO SSSS:OOOO CALLS NNNN OWN NNNN EOT XX XX", 13, 10
watch_line_end:
watch_old13: dd 0
dpt_before: dd  0
dpt_after: dd   0
calls:  dw      0
own:    dw      0
eot_min: dw     0FFh
eot_max: dw     0
watch_name: times 80 db 0
trace:  db      0
old21:  dd      0
trace_name: db  "TRACE.TXT", 0
LOG_SIZE equ    64
log_length: dw  0
log:    times LOG_SIZE db 0
break_at: dw    0
dma_check: db   0
old13:  dd      0
old1b:  dd      0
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
