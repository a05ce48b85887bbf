; SPDX-License-Identifier: MIT
; The boot sector that Varnok writes onto disks: a 1.44 MB FAT parameter
; block, a notice saying who formatted the disk, and boot code that shows the
; notice, waits about five seconds (or until a key) and starts the first hard
; disk, so that a PC booted from this floppy by mistake still comes up.
;
; Assembled with "nasm -f bin" into exactly 512 bytes. Every field whose
; offset other code or other systems rely on is pinned by AT_OFFSET below: a
; change that moves one stops the build.

        bits    16

; The BIOS loads the sector to 0000:7C00h; the code copies itself to 7E00h so
; that 7C00h is free for the hard disk's first sector. Labels are addresses of
; the copy, since everything after the relocation jump runs there.
LOAD            equ     7C00h
COPY            equ     7E00h
STACK_TOP       equ     8200h           ; 512 bytes above the copy

HARD_DISK       equ     80h
WAIT_TICKS      equ     90              ; 18.2 ticks per second: about 5 s
TEXT_ATTRIBUTE  equ     0007h           ; BH = page 0, BL = light grey on black

; BIOS data area, segment 0040h
BDA_SEGMENT     equ     0040h
KBD_HEAD        equ     001Ah           ; keyboard buffer: next key to read
KBD_TAIL        equ     001Ch           ; keyboard buffer: next free slot
TICKS_LOW       equ     006Ch           ; timer ticks since midnight, low word
TICKS_HIGH      equ     006Eh           ; ... and high word

CR              equ     0Dh
LF              equ     0Ah

        org     COPY

; Fails the assembly unless the current position is exactly the given offset
; (a negative TIMES count is an error in NASM).
%macro AT_OFFSET 1
        times   -(($ - $$) != (%1)) db 0
%endmacro
; Fails the assembly unless the first argument equals the second.
%macro ASSERT_EQUAL 2
        times   -((%1) != (%2)) db 0
%endmacro

; ---------------------------------------------------------------------------
; FAT boot sector header
; ---------------------------------------------------------------------------
        AT_OFFSET 00h
        jmp     near boot_code          ; E9h 30h 01h: always the 3-byte form
oem_name:               db      "Melwick."
        AT_OFFSET 0Bh
bytes_per_sector:       dw      512
sectors_per_cluster:    db      1
reserved_sectors:       dw      1
fat_count:              db      2
root_entries:           dw      224
total_sectors:          dw      2880
media_descriptor:       db      0F0h
sectors_per_fat:        dw      9
sectors_per_track:      dw      18
        AT_OFFSET 1Ah
heads:                  dw      2
hidden_sectors:         dd      0
total_sectors_32:       dd      0
drive_number:           db      00h
reserved:               db      01h
        AT_OFFSET 26h
; 00h rather than 29h: the serial number, label and type below are only
; declared valid once the program stores a serial number and sets 29h here.
extended_signature:     db      00h
        AT_OFFSET 27h
volume_serial:          dd      0
        AT_OFFSET 2Bh
volume_label:           db      "Brondelhaus"
        AT_OFFSET 36h
file_system_type:       db      "FAT     "

; ---------------------------------------------------------------------------
; Texts. The code reaches them through their addresses in the copy and their
; lengths; both are derived from the labels, and the offsets and lengths are
; pinned because written disks carry them at these places.
; ---------------------------------------------------------------------------
        AT_OFFSET 3Eh
notice:
        db      CR, LF, CR, LF
        db      "This disk was formatted using Varnok, ", CR, LF
        db      "a toolkit for handling floppy disks.", CR, LF
        db      CR, LF, CR, LF
notice_end:
NOTICE_LENGTH   equ     notice_end - notice
        ASSERT_EQUAL NOTICE_LENGTH, 56h

        ; A notice of another length must still end by F9h, and this filler
        ; takes up the room it leaves.
        times   0FAh - ($ - $$) db 0

        AT_OFFSET 0FAh
boot_error:
        db      CR, LF, CR, LF
        db      "Error trying to boot from hard disk.Halting system!", CR, LF
boot_error_end:
BOOT_ERROR_LENGTH equ   boot_error_end - boot_error
        ASSERT_EQUAL BOOT_ERROR_LENGTH, 39h

; ---------------------------------------------------------------------------
; Boot code. Entered at 0000:7C00h (CS = 0) through the jump at offset 0.
; ---------------------------------------------------------------------------
        AT_OFFSET 133h
boot_code:
        ; Segments from CS; SP is loaded right after SS, where the CPU holds
        ; off interrupts for one instruction, so no interrupt sees a stack
        ; made of the new SS and an old SP.
        mov     ax, cs
        mov     ds, ax
        mov     es, ax
        mov     ss, ax
        mov     sp, STACK_TOP
        ; Some BIOSes (Bochs's among them) start the boot sector with
        ; interrupts disabled, and their video and disk calls return with the
        ; flag as they found it. Without the timer and keyboard interrupts the
        ; tick count and the keyboard buffer never move, and the wait below
        ; would never end.
        sti

        ; Copy the sector from where the BIOS put it to 7E00h.
        mov     si, LOAD
        mov     di, COPY
        mov     cx, 512
        cld
        rep     movsb

        ; Continue in the copy. This instruction still runs in the original
        ; at 7C00h, and relative jumps keep their distance, so the distance to
        ; the copy of the next instruction is 200h bytes more than the labels
        ; (which are copy addresses) say.
        jmp     near relocated + (COPY - LOAD)
relocated:

        ; Show the notice.
        mov     bp, notice                      ; 7E3Eh
        mov     bx, TEXT_ATTRIBUTE
        mov     cx, NOTICE_LENGTH               ; 56h
        call    print

        ; Reset the first hard disk; a machine without one fails here.
        xor     ax, ax                          ; AH = 00h, reset
        mov     dx, HARD_DISK
        int     13h
        jc      error

        ; Read its first sector (cylinder 0, head 0, sector 1) to 0000:7C00h.
        ; Nothing in it is checked, not even the 55h AAh signature.
        mov     bx, LOAD                        ; ES is still 0000h
        mov     dx, HARD_DISK
        mov     cx, 0001h
        mov     ax, 0201h                       ; AH = 02h read, AL = 1 sector
        int     13h
        jc      error

        ; Deadline = tick count + 90, as a low word in BX and a high word in
        ; CX.
        mov     ax, BDA_SEGMENT
        mov     es, ax
        mov     bx, [es:TICKS_LOW]
        mov     cx, [es:TICKS_HIGH]
        add     bx, WAIT_TICKS
        adc     cx, 0
        ; A key arrives as a move of the tail away from the head read here.
        mov     ax, [es:KBD_HEAD]

        ; Wait until the deadline has passed or a key comes.
        ;
        ; Review note: the two words of the tick count are compared each on
        ; its own, not as one 32-bit number. When adding 90 carries into the
        ; high word (the low word was FFA6h or more: once an hour, for about
        ; five seconds), the low word of the count is above the deadline's
        ; low word from the start, so the first pass leaves the loop and the
        ; pause is skipped; tests/emulator boots with the count at FFC0h to
        ; show it. Likewise, when the count turns over at midnight during the
        ; wait it restarts at 0, and the wait runs on until the low word
        ; climbs past the deadline's low word, a few seconds longer. Either
        ; way the boot goes on, and disks already written carry this exact
        ; code, so it stays as it is.
wait_loop:
        cmp     [es:TICKS_HIGH], cx
        ja      wait_over
        cmp     [es:TICKS_LOW], bx
        ja      wait_over
        cmp     [es:KBD_TAIL], ax
        je      wait_loop
wait_over:

        ; Tail := head empties the keyboard buffer, so that the key which
        ; ended the wait (or any typed before it) does not reach the system
        ; on the hard disk.
        mov     [es:KBD_TAIL], ax

        ; Start the hard disk's boot sector. A near jump: CS is already 0000h,
        ; and DL still holds 80h, which tells that code its boot drive.
        jmp     near LOAD

        ; The hard disk could not be reset or read: say so and stop, with
        ; interrupts still enabled so that the machine can be restarted with
        ; Ctrl+Alt+Del.
error:
        mov     bp, boot_error                  ; 7EFAh
        mov     bx, TEXT_ATTRIBUTE
        mov     cx, BOOT_ERROR_LENGTH           ; 39h
        call    print
halt:
        jmp     halt

; Writes CX characters from ES:BP with attribute BL on page BH at the cursor,
; and moves the cursor behind them. CR and LF act as line controls.
print:
        ; Reading the cursor position overwrites CX (with the cursor shape);
        ; BP is saved too, as some BIOSes do not keep it across INT 10h.
        push    cx
        push    bp
        mov     ah, 03h
        int     10h                             ; DH = row, DL = column
        pop     bp
        pop     cx
        mov     ax, 1301h                       ; write string, move cursor
        int     10h
        ret
boot_code_end:

        ; The code must leave room for the signature.
        times   1FEh - ($ - $$) db 0

        AT_OFFSET 1FEh
        db      55h, 0AAh
        AT_OFFSET 200h
