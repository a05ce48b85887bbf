; SPDX-License-Identifier: MIT
; First sector of a test floppy that carries the boot sector under test in
; its second sector. It sets the BIOS tick count to TICKS (low word; high
; word 0), where adding the 90-tick wait carries into the high word, then
; loads sector 2 to 0000:7C00h and starts it as the BIOS would, with DL the
; boot drive.
        bits    16
        org     7C00h
%ifndef TICKS
%define TICKS 0FFC0h
%endif
STAGE   equ     0600h

        cli
        xor     ax, ax
        mov     ds, ax
        mov     es, ax
        mov     ss, ax
        mov     sp, 7C00h
        sti
        ; Move out of the way of the sector to be loaded.
        mov     si, 7C00h
        mov     di, STAGE
        mov     cx, 512
        cld
        rep     movsb
        jmp     0:STAGE + (moved - $$)
moved:
        mov     ax, 0201h               ; read one sector
        mov     bx, 7C00h
        mov     cx, 0002h               ; cylinder 0, sector 2
        mov     dh, 0                   ; head 0, DL = boot drive
        int     13h
        jc      $
        cli
        mov     word [046Ch], TICKS
        mov     word [046Eh], 0
        sti
        jmp     0:7C00h

        times   510 - ($ - $$) db 0
        db      55h, 0AAh
