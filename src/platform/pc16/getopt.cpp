// SPDX-License-Identifier: MIT
// getopt_long for a build without a C library: the C library's globals
// around one scanner state, its messages on standard error.
#include "platform/console.h"
#include "platform/pc16/getopt_gnu.h"

char* optarg = nullptr;
int optind = 1;
int opterr = 1;
int optopt = '?';

namespace {

TGetoptState State;

bool ToStandardError(int, const char* text, unsigned length) {
  ConWrite(ERR_STREAM, text, length);
  return true;
}

} // namespace

int getopt_long(int argc, char* const* argv, const char* optstring, const struct option* longopts,
                int*) {
  State.optind = optind;
  State.opterr = opterr;
  State.sink = ToStandardError;
  // Like the C library's, the scanner moves the operands within argv.
  int result = GnuGetopt(State, argc, const_cast<char**>(argv), optstring, longopts);
  optind = State.optind;
  optarg = State.optarg;
  optopt = State.optopt;
  return result;
}
