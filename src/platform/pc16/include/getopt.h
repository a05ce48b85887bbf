// SPDX-License-Identifier: MIT
// Option scanning with the GNU rules, for builds without a C library: the
// same names and layout as the C library's <getopt.h>.
#ifndef VARNOK_PC16_GETOPT_H
#define VARNOK_PC16_GETOPT_H

extern "C" {
extern char* optarg;
extern int optind, opterr, optopt;

struct option {
  const char* name;
  int has_arg; // no_argument, required_argument or optional_argument
  int* flag;   // when set, receives val and the scanner returns 0
  int val;
};

#define no_argument 0
#define required_argument 1
#define optional_argument 2

int getopt(int argc, char* const* argv, const char* optstring);
int getopt_long(int argc, char* const* argv, const char* optstring, const struct option* longopts,
                int* longindex);
}

#endif
