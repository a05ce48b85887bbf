; SPDX-License-Identifier: MIT
; FAULTS FILE | FAULTS /V
; A resident fault maker for the DOSBox tests, loaded once before the runs.
; FAULTS FILE loads the faults of FILE, records of 8 bytes each, and stays
; resident; loaded again, it hands FILE's faults to the resident copy in
; place of the last ones (the copy is found through the INT 13h vector).
;   'S' drive cylinder head sector status tries 0: an INT 13h read (AH=02h)
;       of drive `drive` that covers that sector fails with `status`, for
;       the next `tries` reads that cover it; with 10h (CRC error) the BIOS
;       reads first, so the data arrive as a BIOS gives them.
;   'K' count(2) code 0 0 0 0: the program ends (INT 21h AH=4Ch, exit code
;       `code`) just before its count-th (from 1) INT 21h delete (41h) or
;       rename (56h) since the faults were loaded, as if the machine had
;       stopped there; DOS closes its files.
;   'C' drive code ext(3) function 0: every INT 21h create (3Ch, 5Bh), delete,
;       rename, write (40h) or commit (68h) of a file on drive `drive` (0 =
;       A:) meets a critical error `code` (00h write-protected, 02h not
;       ready) as DOS reports one; with `ext` (three characters, or zeros for
;       any file), only a create, delete or rename of a name ending in them
;       does, and with `function` (AH, or 0 for any) only that call. The
;       error comes through INT 24h, whose answer counts
;       (Fail: the call fails with 53h; Retry: tried again; Ignore: the call
;       goes ahead; Abort: the program ends with exit code FEh). Where INT
;       24h is still the vector it was when FAULTS was loaded (DOS's own,
;       which would ask the user), FAULTS writes DOS's question to standard
;       output and ends the program as Abort would, so that a test sees it
;       at once and nothing waits for a key.
;   'O' 0 0 0 0 0 0 0: a delete or rename of a file that is open (opened
;       with 3Dh and not closed yet; names compared as given) fails with
;       05h (access denied), as DR DOS refuses one.
; FAULTS /V writes one line to standard output: "INT 24h as it was" when
; the vector is what it was when FAULTS was loaded, else "INT 24h changed".
        org     100h
        cpu     386

RECORD  equ     8
RECORDS equ     32
OPENS   equ     4                       ; open files remembered
OPEN_ENTRY equ  32                      ; handle(2), then its name; free where the name is empty

start:  jmp     install

        align   2
signature:
        db      'VNKFLT'                ; at 104h, looked for by a second load
old13:  dd      0
old21:  dd      0
dos24:  dd      0                       ; INT 24h when FAULTS was loaded
kills:  dw      0                       ; deletes and renames since the faults came
count:  dw      0                       ; records loaded
want_cyl:
        db      0
fault:  db      0
drive:  db      0
code:   db      0
retries:
        db      0
function:
        db      0                       ; AH of the INT 21h call
        align   2
table:  times RECORDS * RECORD db 0
opens:  times OPENS * OPEN_ENTRY db 0
; A block device header for BP:SI of INT 24h: attribute 0, no name.
device: dd      -1
        dw      0
        dw      0, 0
        db      1, 0, 0, 0, 0, 0, 0, 0
question:
        db      13, 10, 'Write protect error writing drive '
question_drive:
        db      'A', 13, 10, 'Abort, Retry, Fail?'
QUESTION_LENGTH equ $ - question

; --- INT 13h ---------------------------------------------------------------

int13_hook:
        cmp     ah, 02h
        jne     .chain
        push    bx
        push    cx
        push    si
        push    di
        push    bp
        mov     [cs:want_cyl], ch
        mov     di, cx
        and     di, 3Fh                 ; the first sector of the read
        movzx   bx, al
        add     bx, di                  ; past its last
        mov     si, table
        mov     cx, [cs:count]
        jcxz    .none
.look:  cmp     byte [cs:si], 'S'
        jne     .skip
        cmp     byte [cs:si + 6], 0
        je      .skip
        cmp     [cs:si + 1], dl
        jne     .skip
        mov     ah, [cs:si + 2]
        cmp     ah, [cs:want_cyl]
        jne     .skip
        cmp     [cs:si + 3], dh
        jne     .skip
        movzx   bp, byte [cs:si + 4]
        cmp     bp, di
        jb      .skip
        cmp     bp, bx
        jae     .skip
        dec     byte [cs:si + 6]
        mov     ah, [cs:si + 5]
        mov     [cs:fault], ah
        pop     bp
        pop     di
        pop     si
        pop     cx
        pop     bx
        cmp     byte [cs:fault], 10h
        jne     .fail
        mov     ah, 02h
        pushf
        call    far [cs:old13]          ; the data arrive
        jc      .back                   ; a failure of the BIOS's own stands
        mov     ah, 10h
        stc
        jmp     .back
.fail:  mov     ah, [cs:fault]
        mov     al, 0
        stc
.back:  sti
        retf    2
.skip:  add     si, RECORD
        mov     ah, 02h
        loop    .look
.none:  mov     ah, 02h
        pop     bp
        pop     di
        pop     si
        pop     cx
        pop     bx
.chain: jmp     far [cs:old13]

; --- INT 21h ---------------------------------------------------------------

int21_hook:
        cmp     ah, 3Dh
        je      open_call
        cmp     ah, 3Eh
        jne     .named
        call    forget
        jmp     far [cs:old21]
.named: cmp     ah, 41h
        je      .counted
        cmp     ah, 56h
        jne     .critical
.counted:
        inc     word [cs:kills]
        push    si
        push    cx
        push    ax
        mov     si, table
        mov     cx, [cs:count]
        jcxz    .alive
.kill:  cmp     byte [cs:si], 'K'
        jne     .next
        mov     ax, [cs:si + 1]
        cmp     ax, [cs:kills]
        jne     .next
        mov     al, [cs:si + 3]
        mov     ah, 4Ch                 ; the program ends here
        jmp     far [cs:old21]
.next:  add     si, RECORD
        loop    .kill
.alive: pop     ax
        pop     cx
        pop     si
        call    held_open
        jne     .critical
        mov     ax, 5                   ; access denied
        stc
        sti
        retf    2

.critical:
        mov     [cs:function], ah
        mov     byte [cs:retries], 0
.again: push    ax
        push    bx
        push    cx
        push    dx
        push    si
        call    target_drive            ; AL: the call's drive, or FFh
        mov     si, table
        mov     cx, [cs:count]
        jcxz    .no
.find:  cmp     byte [cs:si], 'C'
        jne     .other
        cmp     [cs:si + 1], al
        jne     .other
        mov     ah, [cs:si + 6]
        test    ah, ah
        jz      .any
        cmp     ah, [cs:function]
        jne     .other
.any:   cmp     byte [cs:si + 3], 0
        je      .hit
        call    name_ends
        je      .hit
.other: add     si, RECORD
        loop    .find
.no:    pop     si
        pop     dx
        pop     cx
        pop     bx
        pop     ax
        jmp     far [cs:old21]

.hit:   mov     [cs:drive], al
        mov     ah, [cs:si + 2]
        mov     [cs:code], ah
        pop     si
        pop     dx
        pop     cx
        pop     bx
        pop     ax
        push    ds
        push    bx
        xor     bx, bx
        mov     ds, bx
        mov     bx, [24h * 4]
        cmp     bx, [cs:dos24]
        jne     .own
        mov     bx, [24h * 4 + 2]
        cmp     bx, [cs:dos24 + 2]
        jne     .own
        pop     bx
        pop     ds
        ; DOS's own handler would ask, and wait for a key.
        mov     al, [cs:drive]
        add     al, 'A'
        mov     [cs:question_drive], al
        push    cs
        pop     ds
        mov     dx, question
        mov     cx, QUESTION_LENGTH
        mov     bx, 1
        mov     ah, 40h
        pushf
        call    far [cs:old21]
        mov     ax, 4CFEh
        jmp     far [cs:old21]

.own:   pop     bx
        pop     ds
        push    bx
        push    cx
        push    dx
        push    si
        push    di
        push    bp
        push    ds
        push    es
        push    ax
        mov     al, [cs:drive]
        mov     ah, 3Fh                 ; a write, in the data area; fail, retry and ignore allowed
        movzx   di, byte [cs:code]
        mov     bp, cs
        mov     si, device
        int     24h
        mov     [cs:fault], al
        pop     ax
        pop     es
        pop     ds
        pop     bp
        pop     di
        pop     si
        pop     dx
        pop     cx
        pop     bx
        cmp     byte [cs:fault], 0
        je      .ignore
        cmp     byte [cs:fault], 1
        je      .retry
        cmp     byte [cs:fault], 3
        je      .failed
        mov     ax, 4CFEh               ; Abort
        jmp     far [cs:old21]
.retry: inc     byte [cs:retries]
        cmp     byte [cs:retries], 3
        jb      .again
.failed:
        mov     ax, 53h
        stc
        sti
        retf    2
.ignore:
        jmp     far [cs:old21]

; An open: the handle and its name are remembered where it succeeds.
open_call:
        pushf
        call    far [cs:old21]
        jc      .back
        call    remember
        clc
.back:  sti
        retf    2

; Handle AX opened with the name at DS:DX; a name longer than an entry
; holds is not remembered.
remember:
        push    ax
        push    bx
        push    cx
        push    si
        push    di
        mov     bx, opens
        mov     cx, OPENS
.find:  cmp     byte [cs:bx + 2], 0
        je      .free
        add     bx, OPEN_ENTRY
        loop    .find
        jmp     .done
.free:  mov     [cs:bx], ax
        mov     si, dx
        lea     di, [bx + 2]
        mov     cx, OPEN_ENTRY - 2
.copy:  mov     al, [si]
        mov     [cs:di], al
        inc     si
        inc     di
        test    al, al
        jz      .done
        loop    .copy
        mov     byte [cs:bx + 2], 0
.done:  pop     di
        pop     si
        pop     cx
        pop     bx
        pop     ax
        ret

; Handle BX is closed.
forget: push    si
        push    cx
        mov     si, opens
        mov     cx, OPENS
.look:  cmp     byte [cs:si + 2], 0
        je      .next
        cmp     [cs:si], bx
        jne     .next
        mov     byte [cs:si + 2], 0
.next:  add     si, OPEN_ENTRY
        loop    .look
        pop     cx
        pop     si
        ret

; ZF: an 'O' record is loaded and DS:DX names a file that is open.
held_open:
        push    ax
        push    bx
        push    cx
        push    si
        push    di
        mov     si, table
        mov     cx, [cs:count]
        jcxz    .no
.record:
        cmp     byte [cs:si], 'O'
        je      .asked
        add     si, RECORD
        loop    .record
        jmp     .no
.asked: mov     bx, opens
        mov     cx, OPENS
.entry: cmp     byte [cs:bx + 2], 0
        je      .skip
        mov     si, dx
        lea     di, [bx + 2]
.same:  mov     al, [si]
        cmp     al, [cs:di]
        jne     .skip
        inc     si
        inc     di
        test    al, al
        jnz     .same
        jmp     .out                    ; the whole name matched: ZF set
.skip:  add     bx, OPEN_ENTRY
        loop    .entry
.no:    test    sp, sp                  ; ZF clear
.out:   pop     di
        pop     si
        pop     cx
        pop     bx
        pop     ax
        ret

; AL: the drive (0 = A:) of the INT 21h call in AH with DS:DX and BX, or
; FFh for a call no critical error is made for. Changes AX, CX, DX, SI.
target_drive:
        cmp     ah, 3Ch
        je      .name
        cmp     ah, 5Bh
        je      .name
        cmp     ah, 41h
        je      .name
        cmp     ah, 56h
        je      .name
        cmp     ah, 40h
        je      .handle
        cmp     ah, 68h
        je      .handle
.none:  mov     al, 0FFh
        ret
.name:  mov     si, dx
        cmp     byte [si + 1], ':'
        jne     .current
        mov     al, [si]
        and     al, 0DFh
        sub     al, 'A'
        ret
.current:
        mov     ah, 19h
        pushf
        call    far [cs:old21]
        ret
.handle:
        mov     ax, 4400h               ; device information: bit 7 a device, bits 0-5 a file's drive
        pushf
        call    far [cs:old21]
        jc      .none
        test    dl, 80h
        jnz     .none
        mov     al, dl
        and     al, 3Fh
        ret

; ZF: the call in `function` names a file (DS:DX) whose name ends in the
; three characters at CS:SI+3.
name_ends:
        push    ax
        push    bx
        mov     al, [cs:function]
        cmp     al, 3Ch
        je      .named
        cmp     al, 5Bh
        je      .named
        cmp     al, 41h
        je      .named
        cmp     al, 56h
        je      .named
        test    sp, sp                  ; not a name: ZF clear
        jmp     .out
.named: mov     bx, dx
.end:   cmp     byte [bx], 0
        je      .found
        inc     bx
        jmp     .end
.found: mov     al, [bx - 3]
        cmp     al, [cs:si + 3]
        jne     .out
        mov     al, [bx - 2]
        cmp     al, [cs:si + 4]
        jne     .out
        mov     al, [bx - 1]
        cmp     al, [cs:si + 5]
.out:   pop     bx
        pop     ax
        ret

resident_end:

; --- loading ---------------------------------------------------------------

install:
        mov     si, 81h
.blank: lodsb
        cmp     al, ' '
        je      .blank
        cmp     al, 0Dh
        je      usage
        cmp     al, '/'
        je      verify
        mov     di, name
.copy:  stosb
        lodsb
        cmp     al, ' '
        je      .named
        cmp     al, 0Dh
        jne     .copy
.named: mov     byte [di], 0

        mov     ax, 3513h               ; a resident copy answers INT 13h
        int     21h
        mov     [target], cs
        cmp     dword [es:signature], 'VNKF'
        jne     .load
        cmp     word [es:signature + 4], 'LT'
        jne     .load
        mov     [target], es
        mov     byte [again], 1
.load:  push    cs
        pop     es
        mov     ax, 3D00h
        mov     dx, name
        int     21h
        jc      failed
        mov     bx, ax
        push    ds
        mov     ds, [target]
        mov     dx, table
        mov     cx, RECORDS * RECORD
        mov     ah, 3Fh
        int     21h
        pop     ds
        jc      failed
        shr     ax, 3
        mov     es, [target]
        mov     [es:count], ax
        mov     word [es:kills], 0
        mov     ah, 3Eh
        int     21h
        mov     es, [target]            ; what the last run held open is closed now
        mov     di, opens
        mov     cx, OPENS * OPEN_ENTRY / 2
        xor     ax, ax
        cld
        rep     stosw
        cmp     byte [again], 0
        je      .first
        mov     ax, 4C00h
        int     21h

.first: push    cs
        pop     es
        mov     ax, 3513h
        int     21h
        mov     [old13], bx
        mov     [old13 + 2], es
        mov     ax, 3521h
        int     21h
        mov     [old21], bx
        mov     [old21 + 2], es
        mov     ax, 3524h
        int     21h
        mov     [dos24], bx
        mov     [dos24 + 2], es
        mov     ax, 2513h
        mov     dx, int13_hook
        int     21h
        mov     ax, 2521h
        mov     dx, int21_hook
        int     21h
        mov     dx, (resident_end - start + 100h + 15) / 16
        mov     ax, 3100h
        int     21h

verify: mov     ax, 3513h
        int     21h
        cmp     dword [es:signature], 'VNKF'
        jne     failed
        mov     ax, 3524h
        push    es
        int     21h
        pop     ds
        mov     dx, as_it_was
        mov     cx, AS_IT_WAS_LENGTH
        cmp     bx, [dos24]
        jne     .changed
        mov     ax, es
        cmp     ax, [dos24 + 2]
        je      .say
.changed:
        mov     dx, changed
        mov     cx, CHANGED_LENGTH
.say:   push    cs
        pop     ds
        mov     bx, 1
        mov     ah, 40h
        int     21h
        mov     ax, 4C00h
        int     21h

usage:
failed: mov     ax, 4C01h
        int     21h

as_it_was:
        db      'INT 24h as it was', 13, 10
AS_IT_WAS_LENGTH equ $ - as_it_was
changed:
        db      'INT 24h changed', 13, 10
CHANGED_LENGTH equ $ - changed
target: dw      0
again:  db      0
name:   times 80 db 0
