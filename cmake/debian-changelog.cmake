# SPDX-License-Identifier: MIT
# cmake -DNEWS=NEWS.md -DOUTPUT=changelog -DPACKAGE=name -DVERSION=x.y.z
#       -DMAINTAINER="Name <mail>" -P debian-changelog.cmake
# Writes the Debian changelog of the native package from the release notes.
# A release is a section "## x.y.z (yyyy-mm-dd)" of items "- text", each
# continued on lines indented by two spaces; backticks are dropped. The
# "## Unreleased" section is left out: its changes belong to no version yet.
# The newest release must be VERSION, so that the package and its changelog
# tell the same version.
file(STRINGS ${NEWS} lines ENCODING UTF-8)

set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(weekdays Sun Mon Tue Wed Thu Fri Sat)

# "Tue, 22 Dec 2026 12:00:00 +0000" for yyyy-mm-dd: days since 1970-01-01
# by the civil-calendar count, and the weekday from 1970-01-01, a Thursday.
function(rfc2822_date iso out)
  string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$" ok "${iso}")
  if(NOT ok)
    message(FATAL_ERROR "${NEWS}: release date '${iso}' is not yyyy-mm-dd")
  endif()
  set(y ${CMAKE_MATCH_1})
  set(mm ${CMAKE_MATCH_2})
  set(dd ${CMAKE_MATCH_3})
  # Leading zeros dropped: math() must not read "08" as anything but 8.
  string(REGEX REPLACE "^0" "" m "${mm}")
  string(REGEX REPLACE "^0" "" d "${dd}")
  set(year ${y})
  if(m LESS 1 OR m GREATER 12 OR d LESS 1 OR d GREATER 31)
    message(FATAL_ERROR "${NEWS}: release date '${iso}' is no date")
  endif()
  if(m LESS_EQUAL 2)
    math(EXPR y "${y} - 1")
    math(EXPR mp "${m} + 9")
  else()
    math(EXPR mp "${m} - 3")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR yoe "${y} - ${era} * 400")
  math(EXPR doy "(153 * ${mp} + 2) / 5 + ${d} - 1")
  math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
  math(EXPR days "${era} * 146097 + ${doe} - 719468")
  math(EXPR wd "(${days} + 4) % 7")
  list(GET weekdays ${wd} wday)
  math(EXPR mi "${m} - 1")
  list(GET months ${mi} mon)
  set(${out} "${wday}, ${dd} ${mon} ${year} 12:00:00 +0000" PARENT_SCOPE)
endfunction()

set(text "")
set(state outside) # outside, release, unreleased
set(date "")
set(first_version "")
set(lineno 0)
macro(close_entry)
  if(state STREQUAL release)
    string(APPEND text "\n -- ${MAINTAINER}  ${date}\n")
  endif()
endmacro()

foreach(line IN LISTS lines)
  math(EXPR lineno "${lineno} + 1")
  string(REPLACE "`" "" line "${line}")
  if(line MATCHES "^## ")
    close_entry()
    if(line MATCHES "^## Unreleased$")
      set(state unreleased)
    elseif(line MATCHES "^## ([0-9][0-9A-Za-z.+~]*) \\(([^)]*)\\)$")
      set(version ${CMAKE_MATCH_1})
      set(iso ${CMAKE_MATCH_2})
      rfc2822_date("${iso}" date)
      if(first_version STREQUAL "")
        set(first_version ${version})
      else()
        string(APPEND text "\n")
      endif()
      string(APPEND text "${PACKAGE} (${version}) unstable; urgency=medium\n\n")
      set(state release)
    else()
      message(FATAL_ERROR "${NEWS}:${lineno}: a release heading is '## x.y.z (yyyy-mm-dd)' or '## Unreleased', not '${line}'")
    endif()
  elseif(NOT state STREQUAL release)
    # The title, the introduction and the unreleased changes.
  elseif(line MATCHES "^- (.+)$")
    string(APPEND text "  * ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  ([^ ].*)$")
    string(APPEND text "    ${CMAKE_MATCH_1}\n")
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "${NEWS}:${lineno}: a release holds only items '- text' and their indented continuation lines, not '${line}'")
  endif()
endforeach()
close_entry()

if(NOT first_version STREQUAL VERSION)
  message(FATAL_ERROR "${NEWS}: the newest release is '${first_version}', but the package is version ${VERSION}: add a section '## ${VERSION} (yyyy-mm-dd)'")
endif()
file(WRITE ${OUTPUT} "${text}")
