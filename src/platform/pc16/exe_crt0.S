# SPDX-License-Identifier: MIT
# Start-up of the .EXE program (exe.ld). DOS loads the image behind the
# program segment prefix, points CS at the code, SS:SP at a small stack just
# beyond the loaded data, DS and ES at the prefix, and gives the program all
# free memory. The data segment begins at the paragraph after the code.
#
# The program needs DOS_MEMORY_KB of memory, prefix included, and ends with a
# message when DOS gave less. Then it moves its data segment a few paragraphs
# up when that keeps the data and the heap clear of a 64 KB physical
# boundary: the DMA controller cannot carry a transfer across one, the boot
# block goes to the disk straight from the data, and track buffers come from
# the heap, which would lose room to such a boundary. Without the memory to
# move that far, the data moves only as far as it takes for both track
# buffers of the largest working set to fit beside the boundary, or stays
# where DOS put it; exe.ld makes sure that this can only leave a boundary in
# the heap. Then the program sets its stack, clears the bss and calls
# main(), whose result is the exit code.

#define TEXT(x) #x
#define NUMBER(x) TEXT(x)

        .globl  __memory_paragraphs
        .set    __memory_paragraphs, DOS_MEMORY_KB * 64

        .code16
        .section .text.start, "ax"
        .globl  _start
_start:
        cld
        mov     %ds, %bp                # the program segment prefix
        mov     0x0002, %bx             # the first paragraph beyond the memory DOS gave
        mov     %cs, %ax
        add     $__code_paragraphs, %ax # the data segment where DOS loaded it
        mov     %ax, %ds                # which holds the messages
        # The code needs a 386. On an 8086 or 80186 bits 12 to 15 of FLAGS
        # cannot be cleared, on an 80286 in real mode they cannot be set.
        # Until then only 8086 instructions: no conditional jump that is
        # not short.
        pushf
        pop     %cx
        mov     %cx, %dx
        and     $0x0fff, %dx
        push    %dx
        popf
        pushf
        pop     %dx
        and     $0xf000, %dx
        cmp     $0xf000, %dx
        jne     1f
        jmp     no_386
1:
        mov     %cx, %dx
        or      $0x7000, %dx
        push    %dx
        popf
        pushf
        pop     %dx
        push    %cx
        popf
        test    $0x7000, %dx
        jnz     1f
        jmp     no_386
1:
        mov     %bx, %dx
        sub     %bp, %dx
        cmp     $__memory_paragraphs, %dx
        jb      no_memory

        mov     %ax, %cx
        shl     $4, %cx
        neg     %cx                     # offset of the next 64 KB boundary, 0 at the start
        mov     %ax, %dx                # the segment to run in
        cmp     $__dma_start, %cx
        jbe     2f
        cmp     $__heap_end, %cx
        jae     2f
        mov     %cx, %di                # the boundary, should it have to stay in the heap
        sub     $__dma_start, %cx       # move the boundary down to the start of the data
        add     $15, %cx
        shr     $4, %cx
        add     %cx, %dx
        mov     %dx, %cx
        add     $0x1000, %cx            # the first paragraph beyond it
        jc      1f
        cmp     %bx, %cx
        jbe     2f
        # No room to move it out of the heap: the heap keeps its blocks off
        # the boundary, and splits there. Moved down a little, the boundary
        # leaves room for both track buffers of the largest working set
        # above it, or one on either side of it, however large the data.
1:      mov     %ax, %dx
        mov     $__two_buffers_below, %cx
        cmp     $__one_buffer_below, %di
        jbe     5f
        mov     $__one_buffer_below, %cx
5:      sub     %cx, %di                # how far down it must go
        jbe     2f
        add     $15, %di
        shr     $4, %di
        add     %di, %dx
        mov     %dx, %cx
        add     $0x1000, %cx
        jc      6f
        cmp     %bx, %cx
        jbe     2f
6:      mov     %ax, %dx                # no room for that either: stay
2:

        # The stack at the top of the data segment's final place, clear of
        # both the data and its copy.
        mov     %dx, %ss
        mov     $__stack_top, %esp      # also clears the upper half, which 32-bit addressing uses
        mov     %dx, %es
        cmp     %ax, %dx
        je      3f
        # Copy the loaded data upward, last byte first, as the two may overlap.
        mov     $__load_end, %cx
        mov     %cx, %si
        dec     %si
        mov     %si, %di
        std
        rep movsb
        cld
3:      mov     %dx, %ds

        mov     $__bss_start, %di
        mov     $__bss_end, %cx
        sub     %di, %cx
        xor     %al, %al
        rep stosb
        mov     %bp, DosPspSegment
        xor     %ebp, %ebp

        calll   Pc16RunConstructors
        calll   main
        mov     $0x4c, %ah              # exit with AL as the exit code
        int     $0x21

no_memory:
        mov     $memory_message, %dx
        mov     $memory_message_end - memory_message, %cx
        mov     $0x4c08, %si            # exit code 8, the DOS code of too little memory
        jmp     fail
no_386:
        mov     $cpu_message, %dx
        mov     $cpu_message_end - cpu_message, %cx
        mov     $0x4cff, %si
fail:   mov     $0x40, %ah              # write the message on standard error
        mov     $2, %bx
        int     $0x21
        mov     %si, %ax
        int     $0x21

        .section .rodata
memory_message:
        .ascii  "Not enough memory: the program needs "
        .ascii  NUMBER(DOS_MEMORY_KB)
        .ascii  " KB of free conventional memory.\r\n"
memory_message_end:
cpu_message:
        .ascii  "This program needs a 386 or later.\r\n"
cpu_message_end:
