; SPDX-License-Identifier: MIT
; Boot sector of the disk that carries the bare-machine program. The BIOS
; starts it at 0000:7C00h with DL = the drive it booted from. It reads the
; program's first sector (LBA 1), checks its signature, and then reads the
; whole program, from that sector on, to offset 0 of the segment that the
; header names and jumps to the entry the header names.
        bits    16
        org     7C00h

SCRATCH_SEGMENT equ     0800h           ; where the header is read first
HEADER_SECTORS  equ     8               ; word: sectors of the program
HEADER_ENTRY    equ     10              ; word: entry offset
HEADER_SEGMENT  equ     12              ; word: the segment to run in

start:
        cli
        xor     ax, ax
        mov     ds, ax
        mov     es, ax
        mov     ss, ax
        mov     sp, 7C00h
        sti
        cld
        mov     [drive], dl

        mov     word [dap_segment], SCRATCH_SEGMENT
        call    read_sector
        mov     es, [dap_segment]
        xor     di, di
        mov     si, signature
        mov     cx, signature_length
        repe    cmpsb
        jne     no_program
        mov     cx, [es:HEADER_SECTORS]
        mov     bx, [es:HEADER_ENTRY]
        mov     ax, [es:HEADER_SEGMENT]
        mov     [dap_segment], ax       ; the header again, then the rest
.next:
        call    read_sector
        add     word [dap_segment], 20h ; 512 bytes further on
        inc     word [dap_lba]
        loop    .next

        mov     ds, ax
        mov     es, ax
        push    ax
        push    bx
        retf

; One sector by the extended read (INT 13h AH=42h), from dap_lba to
; dap_segment:0000h; stops the machine when it fails.
read_sector:
        pusha
        mov     si, dap
        mov     dl, [drive]
        mov     ah, 42h
        int     13h
        popa
        jc      read_error
        ret

read_error:
        mov     si, read_failed
        jmp     stop
no_program:
        mov     si, not_found
stop:
        lodsb                           ; DS is still 0 here
        test    al, al
        jz      .off
        out     0E9h, al
        mov     ah, 0Eh
        mov     bx, 0007h
        int     10h
        jmp     stop
.off:
        ; Bochs powers off on "Shutdown" at port 8900h, QEMU's isa-debug-exit
        ; on any write to port F4h; a real PC ignores both and halts.
        mov     si, shutdown
        mov     dx, 8900h
.shutdown:
        lodsb
        test    al, al
        jz      .exit
        out     dx, al
        jmp     .shutdown
.exit:
        mov     al, 7Fh
        out     0F4h, al
.halt:
        cli
        hlt
        jmp     .halt

dap:                                    ; disk address packet of AH=42h
                db      16, 0
                dw      1               ; sectors
                dw      0               ; offset
dap_segment:    dw      0
dap_lba:        dd      1, 0

signature:      db      "VARNOK16"
signature_length equ    $ - signature
read_failed:    db      "loader: disk read error", 13, 10, 0
not_found:      db      "loader: no program on this disk", 13, 10, 0
shutdown:       db      "Shutdown", 0
drive:          db      0

        times   510 - ($ - $$) db 0
        db      55h, 0AAh
