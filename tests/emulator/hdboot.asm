; SPDX-License-Identifier: MIT
; Boot sector of the test hard disk. It reports what it was started with on
; one line, "HDBOOT DL=xx T=xxxx KEY|NOKEY.", where DL is the drive number it
; received, T the low word of the BIOS tick count on entry (in hex) and
; KEY/NOKEY whether a key was waiting. Then it echoes every key typed, so a
; test can tell that keys reach the BIOS at all.
        bits    16
        org     7C00h

        mov     [cs:drive], dl
        xor     ax, ax
        mov     ds, ax
        mov     ax, [046Ch]
        mov     [ticks], ax
        mov     si, no_key
        mov     ah, 01h                 ; ZF set: no key waiting
        int     16h
        jz      .report
        mov     si, key
.report:
        push    si
        mov     si, head
        call    puts
        mov     al, [drive]
        call    hex8
        mov     si, tick_label
        call    puts
        mov     ax, [ticks]
        xchg    al, ah
        call    hex8
        mov     al, ah
        call    hex8
        pop     si
        call    puts
.echo:
        xor     ah, ah
        int     16h
        call    putc
        jmp     .echo

hex8:                                   ; AL as two hex digits; keeps AH
        push    ax
        shr     al, 4
        call    .digit
        pop     ax
        push    ax
        and     al, 0Fh
        call    .digit
        pop     ax
        ret
.digit:
        add     al, '0'
        cmp     al, '9'
        jbe     putc
        add     al, 'A' - '9' - 1
putc:                                   ; AL by teletype output
        push    ax
        push    bx
        mov     ah, 0Eh
        mov     bx, 0007h
        int     10h
        pop     bx
        pop     ax
        ret
puts:                                   ; zero-terminated text at DS:SI
        lodsb
        test    al, al
        jz      .done
        call    putc
        jmp     puts
.done:
        ret

head:           db      "HDBOOT DL=", 0
tick_label:     db      " T=", 0
key:            db      " KEY.", 0
no_key:         db      " NOKEY.", 0
drive:          db      0
ticks:          dw      0

        times   510 - ($ - $$) db 0
        db      55h, 0AAh
