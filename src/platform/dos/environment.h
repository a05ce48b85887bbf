// SPDX-License-Identifier: MIT
// What DOS hands a program besides its registers: the command tail in the
// program segment prefix, and the environment block, behind which DOS 3 and
// later keep the full path of the program file.
#ifndef VARNOK_PLATFORM_DOS_ENVIRONMENT_H
#define VARNOK_PLATFORM_DOS_ENVIRONMENT_H

struct TDosArguments {
  int argc;
  char** argv; // argv[0] is the program's path, argv[argc] a null pointer
};

// Splits the command tail into words at blanks and tabs; a pair of double
// quotes keeps blanks in a word and is dropped. Call once.
TDosArguments DosArguments();

#endif
