# SPDX-License-Identifier: MIT
# Installation directories and the Debian package: `cmake --install` puts the
# program, its manual page, the copyright file and the changelog under the
# prefix, `cpack -G DEB` makes varnok_<version>_<arch>.deb from the same
# install rules.
include(GNUInstallDirs)

# The manual page and the changelog are installed compressed, as Debian
# wants them, and built from doc/varnok.1 and NEWS.md.
set(VARNOK_MANPAGE_GZ ${CMAKE_CURRENT_BINARY_DIR}/varnok.1.gz)
set(VARNOK_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/changelog)
set(VARNOK_CHANGELOG_GZ ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
set(VARNOK_COPYRIGHT ${CMAKE_CURRENT_BINARY_DIR}/copyright)
set(VARNOK_CONTACT "Varnok developers <dev@varnok.invalid>")

add_custom_command(OUTPUT ${VARNOK_MANPAGE_GZ}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/doc/varnok.1 -DOUTPUT=${VARNOK_MANPAGE_GZ}
    -P ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/varnok.1 ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
  COMMENT "Compressing the manual page" VERBATIM)
add_custom_command(OUTPUT ${VARNOK_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -DNEWS=${PROJECT_SOURCE_DIR}/NEWS.md -DOUTPUT=${VARNOK_CHANGELOG}
    -DPACKAGE=varnok -DVERSION=${PROJECT_VERSION} -DMAINTAINER=${VARNOK_CONTACT}
    -P ${PROJECT_SOURCE_DIR}/cmake/debian-changelog.cmake
  COMMAND ${CMAKE_COMMAND} -DINPUT=${VARNOK_CHANGELOG} -DOUTPUT=${VARNOK_CHANGELOG_GZ}
    -P ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/NEWS.md ${PROJECT_SOURCE_DIR}/cmake/debian-changelog.cmake
    ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
  BYPRODUCTS ${VARNOK_CHANGELOG}
  COMMENT "Writing the changelog from NEWS.md" VERBATIM)
add_custom_target(varnok_docs ALL DEPENDS ${VARNOK_MANPAGE_GZ} ${VARNOK_CHANGELOG_GZ})

# The copyright file in Debian's machine-readable format, with the licence
# text of LICENSE from its first paragraph on (the title and the copyright
# line are the fields above it). Debian's name for this licence is Expat.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence_text)
string(FIND "${licence_text}" "Permission is hereby granted" licence_start)
if(licence_start LESS 0)
  message(FATAL_ERROR "LICENSE does not hold the MIT licence text")
endif()
string(SUBSTRING "${licence_text}" ${licence_start} -1 licence_text)
string(STRIP "${licence_text}" licence_text)
string(REGEX REPLACE "\n\n+" "\n.\n" licence_text "${licence_text}")
string(REPLACE "\n" "\n " licence_text "${licence_text}")
file(CONFIGURE OUTPUT ${VARNOK_COPYRIGHT} @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Varnok
Upstream-Contact: ${VARNOK_CONTACT}

Files: *
Copyright: 2026 The Varnok developers
License: Expat
 ${licence_text}
Comment: Varnok is released under the MIT licence; Expat is the name
 Debian gives this licence text.
")

install(FILES ${VARNOK_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${VARNOK_COPYRIGHT} ${VARNOK_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME varnok)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Varnok developers")
set(CPACK_PACKAGE_CONTACT "${VARNOK_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # varnok_0.1.0_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The control file's description: the summary line above, then this text.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Varnok reads a whole PC floppy disk into a raw image file, writes an image
onto a disk (formatting each track first, replacing the boot sector or
setting a volume serial number, on request), compares a disk with an image
and lists every sector that differs, and formats or clears a 1.44 MB disk
and lays an empty FAT12 file system on it. Drives are real floppy drives
or image files standing in for them.
.
The package also carries VARNOK.EXE, the same program for MS-DOS on a PC
with a 386 or later and 128 KB of free conventional memory, to be copied
onto a DOS boot floppy.")
# Library dependencies as dpkg-shlibdeps finds them (needs dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mtools")

include(CPack)
