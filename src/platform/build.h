// SPDX-License-Identifier: MIT
// Which program the sources are built into: the hosted one, the DOS
// program (its build defines VARNOK_DOS_PROGRAM) or the bare PC's.
#ifndef VARNOK_PLATFORM_BUILD_H
#define VARNOK_PLATFORM_BUILD_H

#ifdef VARNOK_DOS_PROGRAM
constexpr bool DosProgram = true;
#else
constexpr bool DosProgram = false;
#endif

// The program keeps image files: the bare PC has none, so what works on
// files (IMD images, the disk grid after a comparison, the --auto run with
// its manifest and log) is left out there and its code not linked in.
constexpr bool FilesBuilt = __STDC_HOSTED__ != 0 || DosProgram;

#endif
