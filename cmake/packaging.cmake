# SPDX-License-Identifier: MIT
# Installation directories and the Debian package: `cmake --install` puts the
# program and its manual page under the prefix, `cpack -G DEB` makes
# varnok_<version>_<arch>.deb from the same install rules.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME varnok)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Varnok developers")
set(CPACK_PACKAGE_CONTACT "Varnok developers <dev@varnok.invalid>")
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
or image files standing in for them.")
# Library dependencies as dpkg-shlibdeps finds them (needs dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mtools")

include(CPack)
