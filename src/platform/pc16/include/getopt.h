// SPDX-License-Identifier: MIT
// Option scanning with the GNU rules, for builds without a C library: the
// C library's names and layout, for the forms the front end uses. An option
// list without a leading mode character ('+', '-' or ':') and without
// optional arguments ("::"); long options with a required argument or
// none, each with a null flag pointer, and no index of the one found (longindex must be null).
#ifndef VARNOK_PC16_GETOPT_H
#define VARNOK_PC16_GETOPT_H

extern "C" {
extern char* optarg;
extern int optind, opterr, optopt;

struct option {
  const char* name;
  int has_arg; // no_argument or required_argument
  int* flag;   // null: the scanner returns val
  int val;
};

#define no_argument 0
#define required_argument 1

int getopt_long(int argc, char* const* argv, const char* optstring, const struct option* longopts,
                int* longindex);
}

#endif
