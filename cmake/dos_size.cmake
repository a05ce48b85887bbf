# SPDX-License-Identifier: MIT
# cmake -DPROGRAM=VARNOK.EXE -DELF=VARNOK.elf -DNM=nm -P dos_size.cmake
# Prints the size of a 16-bit program file and how it uses its segments:
# those of the DOS program's code and data (exe.ld), or the one segment of
# the bare-PC program, and what is left in each.
file(SIZE "${PROGRAM}" size)
execute_process(COMMAND ${NM} "${ELF}" OUTPUT_VARIABLE symbols)
function(symbol name)
  string(REGEX MATCH "([0-9a-f]+) [A-Za-z] ${name}\n" found "${symbols}")
  if(found)
    math(EXPR value "0x${CMAKE_MATCH_1}" OUTPUT_FORMAT DECIMAL)
    set(${name} ${value} PARENT_SCOPE)
  endif()
endfunction()
foreach(name __bss_end __heap_start __heap_end __stack_top __code_size __memory_paragraphs
    __least_paragraphs __dma_start)
  symbol(${name})
endforeach()
math(EXPR heap "${__heap_end} - ${__heap_start}")
math(EXPR stack "${__stack_top} + 4 - ${__heap_end}")
# Two track buffers of a 2.88 MB disk and their block headers (exe.ld).
math(EXPR heap_left "${heap} - 2 * (36 * 512 + 2)")
get_filename_component(name "${PROGRAM}" NAME)
if(DEFINED __code_size)
  math(EXPR code_left "65536 - ${__code_size}")
  # Beyond prefix, code and data segment, exe.ld keeps room to move data
  # and bss off a 64 KB boundary.
  math(EXPR memory "${__memory_paragraphs} * 16")
  math(EXPR memory_left "(${__memory_paragraphs} - ${__least_paragraphs}
    - (${__heap_start} - ${__dma_start} + 15) / 16) * 16")
  message(STATUS "${name}: ${size} bytes. Code segment: ${__code_size} bytes of code, "
    "${code_left} left. Data segment: ${__bss_end} bytes of data and bss, ${heap} bytes heap "
    "(${heap_left} beyond two track buffers), ${stack} bytes stack. Memory needed: "
    "${memory} bytes, with room for ${memory_left} bytes more code")
else()
  # The bare PC has no files: one track buffer and a sector buffer (bare.ld).
  math(EXPR heap_left "${heap} - (36 * 512 + 2) - (512 + 2)")
  message(STATUS "${name}: ${size} bytes; its 64 KB segment: ${__bss_end} bytes prefix, "
    "code and data, ${heap} bytes heap (${heap_left} beyond a track buffer and a sector "
    "buffer), ${stack} bytes stack")
endif()
