# SPDX-License-Identifier: MIT
# cmake -DINPUT=file -DOUTPUT=file.gz -P gzip.cmake
# Compresses INPUT as Debian wants its manual pages and changelogs: the best
# compression, and no file name or time stamp in the header (-n), so that two
# builds give the same bytes.
find_program(GZIP gzip REQUIRED)
execute_process(COMMAND ${GZIP} -n -9 -c ${INPUT} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "gzip -n -9 ${INPUT} failed: ${rc}")
endif()
