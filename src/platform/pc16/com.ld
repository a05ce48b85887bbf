/* SPDX-License-Identifier: MIT */
/* A .COM program: code, data and bss in one segment from offset 100h, behind
   the program segment prefix; then the heap; the stack at the top. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = 4096;
/* The largest working set: two track buffers of a 2.88 MB disk (36 sectors
   of 512 bytes) and the block header of each. */
HEAP_NEED = 2 * (36 * 512 + 2);

SECTIONS
{
  . = 0x100;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  }
  /* The boot block is written to the disk straight from here, so the start-up
     keeps a 64 KB physical boundary out of everything from here to the heap's end. */
  .data : { __dma_start = .; *(.data .data.*) }
  __load_end = .;
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    __bss_end = .;
  }
  __heap_start = ALIGN(16);
  __heap_end = 0x10000 - STACK_SIZE;
  __stack_top = 0xFFFC;
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.fini_array*) }
}

ASSERT(__move_end <= 0x200, "the start-up's copy code must end below 200h, the least distance it moves")
ASSERT(__heap_end - __heap_start >= HEAP_NEED,
       "the program leaves too little of its 64 KB segment for two track buffers")
