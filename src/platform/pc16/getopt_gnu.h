// SPDX-License-Identifier: MIT
// Option scanning with the GNU rules, in the forms the front end uses:
// options and operands in any order (the operands are moved behind the
// options, keeping their order), "--" ends the options, POSIXLY_CORRECT stops
// at the first operand, and long options may be abbreviated to any
// unambiguous prefix. Results, permutation and one-line messages are those
// of the GNU C library for an option list of letters, each with a required
// argument or none ("ab:"), and long options without flags, each with a
// required argument ("--name=value" or "--name value") or none.
//
// The scanner keeps its whole state in a TGetoptState, so that it can run
// side by side with the C library's scanner on a host.
#ifndef VARNOK_PLATFORM_PC16_GETOPT_GNU_H
#define VARNOK_PLATFORM_PC16_GETOPT_GNU_H

#include "platform/text.h"
#include <getopt.h>

struct TGetoptState {
  int optind = 1;
  int opterr = 1;
  int optopt = 0;
  char* optarg = nullptr;
  // Receives each message, a complete line, in one piece, for `channel`;
  // none when null.
  TTextSink sink = nullptr;
  int channel = 0;

  // Between calls: the rest of a word of bundled letters, and the operands
  // passed over so far, argv[firstOperand] up to argv[lastOperand].
  char* nextChar = nullptr;
  int firstOperand = 0;
  int lastOperand = 0;
  bool requireOrder = false; // POSIXLY_CORRECT: the first operand ends the options
  bool initialized = false;
};

// One step of the scan, as getopt_long: the next option letter, the value of
// a long option, '?' for a rejected one, -1 at the end. Setting optind to 0
// starts a new scan and reads POSIXLY_CORRECT again.
int GnuGetopt(TGetoptState& d, int argc, char** argv, const char* optstring,
              const struct option* longopts);

#endif
