# SPDX-License-Identifier: MIT
# cmake -DINPUT=bootblock.bin -DOUTPUT=bootblock.cpp -P embed.cmake
# Writes the C++ definition of BootBlock from the assembled sector, and
# refuses anything but exactly 512 bytes ending in the boot signature.
file(SIZE "${INPUT}" size)
if(NOT size EQUAL 512)
  message(FATAL_ERROR "${INPUT} holds ${size} bytes; a boot sector has 512")
endif()
file(READ "${INPUT}" hex HEX)
string(SUBSTRING "${hex}" 1020 4 signature)
if(NOT signature STREQUAL "55aa")
  message(FATAL_ERROR "${INPUT} does not end in 55h AAh")
endif()

set(lines "")
foreach(line RANGE 31)
  math(EXPR start "${line} * 32")
  string(SUBSTRING "${hex}" ${start} 32 chunk)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " chunk "${chunk}")
  string(STRIP "${chunk}" chunk)
  string(APPEND lines "  ${chunk}\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from bootblock.asm by embed.cmake; edit the assembly source.\n"
  "#include \"diskops/bootblock.h\"\n\n"
  "byte BootBlock[512] = {\n${lines}};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
