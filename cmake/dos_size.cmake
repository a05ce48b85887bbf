# SPDX-License-Identifier: MIT
# cmake -DCOM=VARNOK.COM -DELF=VARNOK.elf -DNM=nm -P dos_size.cmake
# Prints the size of the program file and how it uses its 64 KB segment.
file(SIZE "${COM}" size)
execute_process(COMMAND ${NM} "${ELF}" OUTPUT_VARIABLE symbols)
foreach(name __bss_end __heap_start __heap_end __stack_top)
  string(REGEX MATCH "([0-9a-f]+) [A-Za-z] ${name}\n" found "${symbols}")
  math(EXPR ${name} "0x${CMAKE_MATCH_1}" OUTPUT_FORMAT DECIMAL)
endforeach()
math(EXPR heap "${__heap_end} - ${__heap_start}")
math(EXPR stack "${__stack_top} + 4 - ${__heap_end}")
get_filename_component(name "${COM}" NAME)
message(STATUS "${name}: ${size} bytes; its 64 KB segment: ${__bss_end} bytes prefix, "
  "code and data, ${heap} bytes heap, ${stack} bytes stack")
