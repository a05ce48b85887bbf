# SPDX-License-Identifier: MIT
# The program for a PC with nothing but its BIOS: the core and the platform
# of src/platform/bare as 16-bit code, behind a boot sector that loads it from
# a hard disk. Built wherever the DOS program can be (cmake/dos.cmake).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/dos.cmake)
if(NOT VARNOK_PC16_WORKS)
  return()
endif()

set(bare_source_dir ${PROJECT_SOURCE_DIR}/src/platform/bare)
set(bare_dir ${PROJECT_BINARY_DIR}/bare)
file(GLOB bare_platform_sources CONFIGURE_DEPENDS ${bare_source_dir}/*.cpp)
varnok_pc16_objects(bare_objects ${bare_dir}/obj SOURCES ${VARNOK_PC16_CORE_SOURCES}
  ${VARNOK_PC16_RUNTIME_SOURCES} ${bare_platform_sources}
  ${PROJECT_SOURCE_DIR}/src/main_bare.cpp)

set(bare_elf ${bare_dir}/varnok-bios.elf)
set(bare_program ${bare_dir}/varnok-bios.bin)
set(bare_loader ${bare_dir}/loader.bin)
set(VARNOK_BIOS_IMAGE ${bare_dir}/varnok-bios.img)
add_custom_command(OUTPUT ${bare_program}
  BYPRODUCTS ${bare_elf} ${bare_dir}/varnok-bios.map
  COMMAND ${VARNOK_PC16_LD} -m elf_i386 -T ${bare_source_dir}/bare.ld -nostdlib
    -z noexecstack --no-warn-rwx-segments --gc-sections -Map ${bare_dir}/varnok-bios.map
    -o ${bare_elf} ${bare_objects}
  COMMAND ${VARNOK_PC16_OBJCOPY} -O binary ${bare_elf} ${bare_program}
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=${bare_program} -DELF=${bare_elf} -DNM=${VARNOK_PC16_NM}
    -P ${PROJECT_SOURCE_DIR}/cmake/dos_size.cmake
  DEPENDS ${bare_objects} ${bare_source_dir}/bare.ld ${PROJECT_SOURCE_DIR}/cmake/dos_size.cmake
  COMMENT "Linking the bare-PC program"
  VERBATIM)
add_custom_command(OUTPUT ${bare_loader}
  COMMAND ${VARNOK_NASM} -f bin -Werror -o ${bare_loader} ${bare_source_dir}/loader.asm
  DEPENDS ${bare_source_dir}/loader.asm
  COMMENT "Assembling the loader of the bare-PC program"
  VERBATIM)
# The boot disk's first sectors: the loader, then the program.
add_custom_command(OUTPUT ${VARNOK_BIOS_IMAGE}
  COMMAND sh -c "cat \"$1\" \"$2\" > \"$3\""
    sh ${bare_loader} ${bare_program} ${VARNOK_BIOS_IMAGE}
  DEPENDS ${bare_loader} ${bare_program}
  COMMENT "Putting the loader and the bare-PC program together"
  VERBATIM)
add_custom_target(varnok_bios_image ALL DEPENDS ${VARNOK_BIOS_IMAGE})
add_dependencies(varnok_bios_image varnok_bootblock)
set_property(GLOBAL PROPERTY VARNOK_BIOS_IMAGE ${VARNOK_BIOS_IMAGE})
