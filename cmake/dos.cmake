# SPDX-License-Identifier: MIT
# 16-bit real-mode builds of the core: g++ makes code for a 386 in real mode,
# ld lays it out, objcopy cuts out the bytes. The core's sources are compiled
# a second time with a flag set of their own (no C library, no sanitizers),
# so every build proves that they still fit the 16-bit subset.
#
# varnok_pc16_objects(<var> <dir> [DEFINE <name=value>...] SOURCES <source>...)
# compiles sources with the 16-bit flags, and the definitions, into objects
# under <dir> and lists them in <var>. The DOS program VARNOK.EXE is made here
# from VARNOK_PC16_CORE_SOURCES (the core, with the generated boot block:
# depend on varnok_bootblock), VARNOK_PC16_RUNTIME_SOURCES (src/platform/pc16)
# and the DOS platform; another 16-bit program can be made from the same lists
# the same way.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(VARNOK_PC16_SOURCE_DIR ${PROJECT_SOURCE_DIR}/src/platform/pc16)

# g++ is needed whatever compiles the host build: clang's 16-bit code and
# flags differ.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(pc16_cxx_default ${CMAKE_CXX_COMPILER})
else()
  find_program(pc16_cxx_default NAMES g++)
endif()
set(VARNOK_PC16_CXX "${pc16_cxx_default}" CACHE FILEPATH "g++ for the 16-bit builds")
find_program(VARNOK_PC16_LD NAMES ld.bfd ld)
find_program(VARNOK_PC16_OBJCOPY NAMES objcopy)
find_program(VARNOK_PC16_NM NAMES nm)
find_program(VARNOK_PC16_OBJDUMP NAMES objdump)

execute_process(COMMAND ${VARNOK_PC16_CXX} -print-file-name=include
  OUTPUT_VARIABLE pc16_gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)

# -mregparm=3 passes the first three arguments in registers, which saves
# about a tenth of the code; everything linked into a 16-bit program, start-up
# and runtime included, is built with it, and assembly that calls C++ with
# arguments must pass them in EAX, EDX and ECX. Real-mode code has no use for
# a stack aligned beyond 4 bytes (-mpreferred-stack-boundary=2).
set(VARNOK_PC16_FLAGS
  -m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-pie
  -fno-asynchronous-unwind-tables -fno-stack-protector -fno-threadsafe-statics -nostdlib
  -fno-tree-loop-distribute-patterns -ffunction-sections -fdata-sections -mregparm=3
  -mpreferred-stack-boundary=2
  -std=c++20 -Wall -Wextra -Wpedantic
  # Only the compiler's own freestanding headers and the runtime's.
  -nostdinc -isystem ${pc16_gcc_include} -isystem ${VARNOK_PC16_SOURCE_DIR}/include
  -I${PROJECT_SOURCE_DIR}/src -DVARNOK_VERSION="${PROJECT_VERSION}")

# Whether this g++ can make 16-bit code at all.
set(pc16_probe_dir ${CMAKE_BINARY_DIR}/CMakeFiles/pc16-probe)
file(WRITE ${pc16_probe_dir}/probe.cpp "#include <stdint.h>\nint Probe(int32_t x) { return int(x >> 3); }\n")
set(pc16_works OFF)
if(VARNOK_PC16_CXX AND VARNOK_PC16_LD AND VARNOK_PC16_OBJCOPY AND pc16_gcc_include)
  execute_process(COMMAND ${VARNOK_PC16_CXX} ${VARNOK_PC16_FLAGS} -c ${pc16_probe_dir}/probe.cpp
      -o ${pc16_probe_dir}/probe.o
    RESULT_VARIABLE pc16_probe_result OUTPUT_QUIET ERROR_QUIET)
  if(pc16_probe_result EQUAL 0)
    set(pc16_works ON)
  endif()
endif()
option(VARNOK_DOS "Build the DOS program VARNOK.EXE" ${pc16_works})
if(VARNOK_DOS AND NOT pc16_works)
  message(FATAL_ERROR "VARNOK_DOS needs a g++ that makes 16-bit code (-m16), ld and objcopy")
endif()

function(varnok_pc16_objects var dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "DEFINE;SOURCES")
  list(TRANSFORM arg_DEFINE PREPEND -D)
  set(objects "")
  foreach(source ${arg_SOURCES})
    string(FIND "${source}" "${PROJECT_BINARY_DIR}/" in_binary_dir)
    if(in_binary_dir EQUAL 0)
      file(RELATIVE_PATH rel ${PROJECT_BINARY_DIR} ${source})
      set(rel "generated/${rel}")
    else()
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${source})
    endif()
    set(object ${dir}/${rel}.o)
    get_filename_component(object_dir ${object} DIRECTORY)
    if(source MATCHES "\\.S$")
      set(language_flags -m16 -march=i386)
    else()
      set(language_flags ${VARNOK_PC16_FLAGS})
    endif()
    add_custom_command(OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${object_dir}
      COMMAND ${VARNOK_PC16_CXX} ${language_flags} ${arg_DEFINE} -MD -MF ${object}.d
        -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "Compiling ${rel} for 16 bits"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  set(${var} ${objects} PARENT_SCOPE)
endfunction()

# The core as the host build has it (front end, disk operations, drive
# class, the platform's front door, the generated boot block), and the pieces
# every 16-bit program shares: runtime, INT 13h, heap, option scanner.
get_target_property(VARNOK_PC16_CORE_SOURCES varnok_core SOURCES)
list(FILTER VARNOK_PC16_CORE_SOURCES EXCLUDE REGEX "_test\\.cpp$")
file(GLOB VARNOK_PC16_RUNTIME_SOURCES CONFIGURE_DEPENDS ${VARNOK_PC16_SOURCE_DIR}/*.cpp)
set(VARNOK_PC16_WORKS ${pc16_works})

if(NOT VARNOK_DOS)
  return()
endif()

file(GLOB dos_platform_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/dos/*.cpp)

set(dos_dir ${PROJECT_BINARY_DIR}/dos)
# The memory the DOS program asks for, program segment prefix included: its
# code and a whole 64 KB data segment must fit (exe.ld checks it), and README
# and the manual state it.
set(VARNOK_DOS_MEMORY_KB 128)
varnok_pc16_objects(dos_start ${dos_dir}/obj DEFINE DOS_MEMORY_KB=${VARNOK_DOS_MEMORY_KB}
  SOURCES ${VARNOK_PC16_SOURCE_DIR}/exe_crt0.S)
varnok_pc16_objects(dos_objects ${dos_dir}/obj DEFINE VARNOK_DOS_PROGRAM=1
  SOURCES ${VARNOK_PC16_CORE_SOURCES}
  ${VARNOK_PC16_RUNTIME_SOURCES} ${dos_platform_sources} ${PROJECT_SOURCE_DIR}/src/main_dos.cpp)

set(VARNOK_EXE ${dos_dir}/VARNOK.EXE)
# Only the sections exe.ld places may reach the program: one the script
# does not name could land in the code segment. The relocations stay in
# VARNOK.elf, for the test that the code never reads data through CS.
add_custom_command(OUTPUT ${VARNOK_EXE}
  BYPRODUCTS ${dos_dir}/VARNOK.elf ${dos_dir}/VARNOK.map
  COMMAND ${VARNOK_PC16_LD} -m elf_i386 -T ${VARNOK_PC16_SOURCE_DIR}/exe.ld -nostdlib
    -z noexecstack --no-warn-rwx-segments --gc-sections --orphan-handling=error --emit-relocs
    -Map ${dos_dir}/VARNOK.map -o ${dos_dir}/VARNOK.elf ${dos_start} ${dos_objects}
  COMMAND ${VARNOK_PC16_OBJCOPY} -O binary ${dos_dir}/VARNOK.elf ${VARNOK_EXE}
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=${VARNOK_EXE} -DELF=${dos_dir}/VARNOK.elf -DNM=${VARNOK_PC16_NM}
    -P ${PROJECT_SOURCE_DIR}/cmake/dos_size.cmake
  DEPENDS ${dos_start} ${dos_objects} ${VARNOK_PC16_SOURCE_DIR}/exe.ld
    ${PROJECT_SOURCE_DIR}/cmake/dos_size.cmake
  COMMENT "Linking VARNOK.EXE"
  VERBATIM)
add_custom_target(varnok_dos ALL DEPENDS ${VARNOK_EXE})
add_dependencies(varnok_dos varnok_bootblock)
set_property(GLOBAL PROPERTY VARNOK_EXE ${VARNOK_EXE})

install(FILES ${VARNOK_EXE} DESTINATION ${CMAKE_INSTALL_DATADIR}/varnok/dos)
