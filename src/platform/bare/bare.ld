/* SPDX-License-Identifier: MIT */
/* The bare-machine program: one 64 KB segment at a 64 KB boundary of
   physical memory, offsets from 0. The first sector is the header with the
   command-line block; code, data, heap and stack follow. */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = 4096;
/* The largest working set: a track buffer of a 2.88 MB disk (36 sectors of
   512 bytes) and a one-sector buffer beside it, with the block header of
   each. The machine has no files, and every operation that holds two track
   buffers (a comparison, a write) opens its image file before it takes
   them, so it never does here. */
HEAP_NEED = (36 * 512 + 2) + (512 + 2);

SECTIONS
{
  . = 0;
  __image_start = .;
  .header : { KEEP(*(.header)) }
  . = 512;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*))) KEEP(*(.init_array))
    __init_array_end = .;
  }
  .data : { *(.data .data.*) }
  . = ALIGN(512);
  __image_end = .;
  .bss (NOLOAD) : { __bss_start = .; *(.bss .bss.*) *(COMMON) __bss_end = .; }
  . = ALIGN(16);
  __heap_start = .;
  __heap_end = 0x10000 - STACK_SIZE;
  __stack_top = 0xFFFC;
  __image_sectors = (__image_end - __image_start) / 512;
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.fini_array*) }
}

ASSERT(__heap_end - __heap_start >= HEAP_NEED,
       "the program leaves too little of its 64 KB segment for a track buffer")
