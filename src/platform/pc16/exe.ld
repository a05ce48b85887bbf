/* SPDX-License-Identifier: MIT */
/* An MZ .EXE program in two segments. The code has a segment of its own,
   CS, from offset 0 at the start of the load image. The data segment follows
   it at the next paragraph and holds rodata, data, bss, heap and stack; DS,
   ES and SS all point at it, so every near pointer of the compiled code
   means the same in each of them. The code never reads data through CS:
   jump tables, string literals and constants are rodata, in the data
   segment. The file is this script's header followed by the code and the
   loaded part of the data; it needs no relocation, as the start-up finds the
   data segment from CS. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = 4096;
/* The largest working set: two track buffers of a 2.88 MB disk (36 sectors
   of 512 bytes) and the block header of each. */
TRACK_BUFFER = 36 * 512 + 2;
HEAP_NEED = 2 * TRACK_BUFFER;
HEADER_SIZE = 32;
/* The stack DOS starts the program on, just beyond the loaded data, until
   the start-up has found the data segment's place. */
BOOT_STACK = 256;

SECTIONS
{
  /* Both segments start at offset 0: their sections share addresses and
     differ in where they lie in the file. */
  .header 0 : AT(0) {
    SHORT(0x5A4D)                     /* "MZ" */
    SHORT(__file_size % 512)          /* bytes in the last 512-byte page, 0 for a whole one */
    SHORT((__file_size + 511) / 512)  /* 512-byte pages in the file */
    SHORT(0)                          /* relocations */
    SHORT(HEADER_SIZE / 16)           /* paragraphs of header */
    SHORT(BOOT_STACK / 16)            /* paragraphs needed beyond the load image */
    SHORT(0xFFFF)                     /* paragraphs wanted beyond it: all there are */
    SHORT(__code_paragraphs)          /* SS, from the start of the load image */
    SHORT(__boot_stack_top)           /* SP */
    SHORT(0)                          /* checksum, unused */
    SHORT(_start)                     /* IP */
    SHORT(0)                          /* CS, from the start of the load image */
    SHORT(0x1C)                       /* offset of the relocation table */
    SHORT(0)                          /* overlay number */
    . = HEADER_SIZE;
  }

  .text 0 : AT(HEADER_SIZE) { KEEP(*(.text.start)) *(.text .text.*) }
  __code_size = SIZEOF(.text);
  __code_paragraphs = (__code_size + 15) / 16;

  /* The loaded part of the data segment is one section, so that its pieces
     keep their offsets in the file, whatever the alignment of each. */
  .data 0 : AT(HEADER_SIZE + __code_paragraphs * 16) {
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    /* The boot block is written to the disk straight from here, so the
       start-up keeps a 64 KB physical boundary out of everything from here
       to the heap's end. */
    __dma_start = .;
    *(.data .data.*)
    __load_end = .;
  }
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    __bss_end = .;
  }
  __heap_start = ALIGN(16);
  __heap_end = 0x10000 - STACK_SIZE;
  __stack_top = 0xFFFC;
  /* A 64 KB boundary in the heap at or below these offsets leaves room for
     two track buffers, or one, between it and the heap's end. */
  __two_buffers_below = __heap_end - HEAP_NEED;
  __one_buffer_below = __heap_end - TRACK_BUFFER;

  __file_size = HEADER_SIZE + __code_paragraphs * 16 + __load_end;
  __boot_stack_top = ALIGN(__load_end, 16) + BOOT_STACK;
  /* Prefix, code and a whole data segment. */
  __least_paragraphs = 0x10 + __code_paragraphs + 0x1000;

  /* What the linker makes for dynamic linking and PIC, which the program
     has none of (checked below). */
  .unused 0 (NOLOAD) : { *(.got) *(.got.plt) *(.igot.plt) *(.iplt) *(.rel.*) }
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.fini_array*) }
}

ASSERT(SIZEOF(.unused) == 0, "the program needs a global offset table or PLT")

ASSERT(__code_size <= 0x10000, "the code outgrows its 64 KB segment")
ASSERT(__heap_end - __heap_start >= HEAP_NEED,
       "the program leaves too little of its data segment for two track buffers")
/* Beyond prefix, code and data segment, the memory the program needs leaves
   room for the start-up to move data and bss off a 64 KB boundary, wherever
   DOS loads it: without more memory only the heap, which keeps its blocks
   off the boundary itself, may have one inside, and the start-up then moves
   it at most to where both track buffers fit beside it, a shorter way. */
/* The shorter move, from the highest boundary that leaves no room for both
   buffers, fits the memory the program needs too. */
ASSERT(__least_paragraphs + (MAX(__heap_start + TRACK_BUFFER, __two_buffers_below)
                             - __two_buffers_below + 15) / 16 <= __memory_paragraphs, "the heap is too small for the start-up to make room for two track buffers")
ASSERT(__least_paragraphs + (__heap_start - __dma_start + 15) / 16 <= __memory_paragraphs,
       "the program outgrows the memory it needs: raise VARNOK_DOS_MEMORY_KB (cmake/dos.cmake), README.md, doc/varnok.1, NEWS.md and cmake/packaging.cmake")
