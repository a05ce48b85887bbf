# SPDX-License-Identifier: MIT
# Start-up of a .COM program. DOS loads the file at offset 100h of a segment
# that begins with the program segment prefix, points CS, DS, ES and SS at
# it and gives it all free memory.
#
# Before anything else the program moves itself, the prefix with it, a few
# paragraphs up when that keeps the data and the heap clear of a 64 KB
# physical boundary: the DMA controller cannot carry a transfer across one,
# the boot block goes to the disk straight from the data, and track buffers
# come from the heap, which would lose room to such a boundary. Without the
# memory to move, it stays where it is. Then it sets the stack, clears the bss and calls
# main(), whose result is the exit code.

        .code16
        .section .text.start, "ax"
        .globl  _start
_start:
        cld
        # The code needs a 386. On an 8086 or 80186 bits 12 to 15 of FLAGS
        # cannot be cleared, on an 80286 in real mode they cannot be set.
        # Until then only 8086 instructions: no conditional jump that is
        # not short.
        pushf
        pop     %cx
        mov     %cx, %ax
        and     $0x0fff, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        and     $0xf000, %ax
        cmp     $0xf000, %ax
        jne     1f
        jmp     no_386
1:
        mov     %cx, %ax
        or      $0x7000, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        push    %cx
        popf
        test    $0x7000, %ax
        jnz     1f
        jmp     no_386
1:

        mov     %cs, %ax                # the segment DOS chose
        mov     %ax, %dx
        shl     $4, %dx
        neg     %dx                     # offset of the next 64 KB boundary, 0 at the start
        xor     %bx, %bx                # paragraphs to move up
        cmp     $__dma_start, %dx
        jbe     1f
        cmp     $__heap_end, %dx
        jae     1f
        sub     $__dma_start, %dx       # move the boundary down to the start of the data
        add     $15, %dx
        shr     $4, %dx
        # The copy runs from the start of the image and must not overwrite
        # itself: a move is at least the 200h bytes that hold the copy code
        # (com.ld checks that it ends below 200h).
        cmp     $0x20, %dx
        jae     5f
        mov     $0x20, %dx
5:      mov     %dx, %bx
1:      add     %ax, %bx                # the segment to run in
2:      mov     %bx, %dx
        add     $0x1000, %dx            # the first paragraph beyond it
        jc      3f
        cmp     0x0002, %dx             # the first paragraph beyond the memory DOS gave
        jbe     4f
3:      cmp     %ax, %bx                # no room to move: stay, the heap keeps its
        je      no_memory               # blocks off the boundary all the same
        mov     %ax, %bx
        jmp     2b
4:

        # Copy prefix and image upward, last byte first, as they may overlap.
        mov     %bx, %es
        mov     $__load_end, %cx
        mov     %cx, %si
        dec     %si
        mov     %si, %di
        std
        rep movsb
        cld
        push    %bx
        push    $moved
        lret
        .globl  __move_end
__move_end:

moved:  mov     %cs, %ax
        mov     %ax, %ds
        mov     %ax, %es
        mov     %ax, %ss
        mov     $__stack_top, %esp      # also clears the upper half, which 32-bit addressing uses
        xor     %ebp, %ebp

        mov     $__bss_start, %di
        mov     $__bss_end, %cx
        sub     %di, %cx
        xor     %al, %al
        rep stosb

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
        .ascii  "Not enough memory: the program needs a whole 64 KB segment.\r\n"
memory_message_end:
cpu_message:
        .ascii  "This program needs a 386 or later.\r\n"
cpu_message_end:
