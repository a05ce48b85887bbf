// SPDX-License-Identifier: MIT
// The program's first sector and its entry. The loader checks the signature,
// reads as many sectors as the header says to offset 0 of the segment it
// names and jumps to the entry with CS, DS and ES at that segment. The
// command-line block is text that the user (or a test) writes into the disk
// image before booting it.
//
// The segment, 1000h, starts on a 64 KB boundary of physical memory, so no
// buffer in it crosses one; the heap keeps to that rule wherever the program
// runs, and a test moves the program to show it.
asm(R"(
        .section .header, "a"
header_start:
        .ascii  "VARNOK16"
        .word   __image_sectors
        .word   _start
        .word   0x1000                  # segment to run in
        .word   __heap_start            # offset of the heap, for the tests
        .ascii  "CMDLINE:"
        .globl  BareCommandLine, BareCommandLineLast
BareCommandLine:
        .fill   511 - (BareCommandLine - header_start), 1, 0
BareCommandLineLast:
        .byte   0

        .section .text.start, "ax"
        .globl  _start
_start:
        cli
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %ss
        movl    $__stack_top, %esp      # 32-bit code uses ESP: its top half must be zero
        sti
        cld
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        calll   BareStart
1:      cli
        hlt
        jmp     1b
)");
