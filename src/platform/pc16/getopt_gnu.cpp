// SPDX-License-Identifier: MIT
#include "platform/pc16/getopt_gnu.h"
#include "platform/text.h"
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

bool IsOperand(const char* word) {
  return word[0] != '-' || word[1] == '\0';
}

// Moves the operands passed over, argv[firstOperand] to argv[lastOperand - 1],
// behind the options that followed them, up to argv[optind - 1]; both groups
// keep their order.
void MoveOperands(char** argv, TGetoptState& d) {
  int operands = d.lastOperand - d.firstOperand;
  for (int i = d.lastOperand; i < d.optind; i++) {
    char* option = argv[i];
    for (int j = i; j > i - operands; j--)
      argv[j] = argv[j - 1];
    argv[i - operands] = option;
  }
  d.firstOperand += d.optind - d.lastOperand;
  d.lastOperand = d.optind;
}

// "PROGRAM: WHAT'--NAME'": how every message on a long option starts.
TText& LongOptionReport(TText& report, const char* program, const char* what, const char* name) {
  return report.Str(program).Str(what).Str("--").Str(name).Chr('\'');
}

void Initialize(TGetoptState& d) {
  if (d.optind == 0)
    d.optind = 1;
  d.firstOperand = d.lastOperand = d.optind;
  d.nextChar = nullptr;
  d.requireOrder = getenv("POSIXLY_CORRECT") != nullptr;
  d.initialized = true;
}

// The word at optind is "--name", "--name=value" or an abbreviation of one.
int LongOption(TGetoptState& d, int argc, char** argv, const struct option* longopts,
               bool printErrors) {
  char* name = d.nextChar;
  char* nameEnd = name;
  while (*nameEnd != '\0' && *nameEnd != '=')
    nameEnd++;
  size_t nameLength = size_t(nameEnd - name);
  d.nextChar = nullptr;
  d.optind++;

  const struct option* found = nullptr;
  int count = 0;
  for (const struct option* p = longopts; p->name != nullptr; p++, count++) {
    if (strncmp(p->name, name, nameLength) == 0 && strlen(p->name) == nameLength) {
      found = p;
      break;
    }
  }

  if (found == nullptr) {
    // An abbreviation: it must name one option, or options that all mean
    // the same.
    constexpr int Tracked = 32;
    uint32_t candidates = 0;
    bool ambiguous = false;
    int i = 0;
    for (const struct option* p = longopts; p->name != nullptr; p++, i++) {
      if (strncmp(p->name, name, nameLength) != 0)
        continue;
      if (found == nullptr) {
        found = p;
      } else if (found->val == p->val) {
        continue;
      } else {
        ambiguous = true;
      }
      if (i < Tracked)
        candidates |= uint32_t(1) << i;
    }
    if (ambiguous) {
      if (printErrors) {
        TText report(d.sink, d.channel);
        LongOptionReport(report, argv[0], ": option '", name).Str(" is ambiguous");
        if (count <= Tracked) {
          report.Str("; possibilities:");
          for (int j = 0; j < count; j++) {
            if (candidates & (uint32_t(1) << j))
              report.Str(" '--").Str(longopts[j].name).Chr('\'');
          }
        }
        report.Chr('\n');
      }
      d.optopt = 0;
      return '?';
    }
  }

  if (found == nullptr) {
    if (printErrors) {
      TText report(d.sink, d.channel);
      LongOptionReport(report, argv[0], ": unrecognized option '", name).Nl();
    }
    d.optopt = 0;
    return '?';
  }

  if (found->has_arg == no_argument) {
    if (*nameEnd != '\0') {
      if (printErrors) {
        TText report(d.sink, d.channel);
        LongOptionReport(report, argv[0], ": option '", found->name)
            .Str(" doesn't allow an argument\n");
      }
      d.optopt = found->val;
      return '?';
    }
  } else if (*nameEnd != '\0') {
    d.optarg = nameEnd + 1;
  } else if (d.optind < argc) {
    // The next word, whatever it holds.
    d.optarg = argv[d.optind++];
  } else {
    if (printErrors) {
      TText report(d.sink, d.channel);
      LongOptionReport(report, argv[0], ": option '", found->name).Str(" requires an argument\n");
    }
    d.optopt = found->val;
    return '?';
  }
  return found->val;
}

} // namespace

int GnuGetopt(TGetoptState& d, int argc, char** argv, const char* optstring,
              const struct option* longopts) {
  if (argc < 1)
    return -1;
  d.optarg = nullptr;
  if (d.optind == 0 || !d.initialized)
    Initialize(d);
  bool printErrors = d.opterr != 0 && d.sink != nullptr;

  if (d.nextChar == nullptr || *d.nextChar == '\0') {
    // On to the next word.
    if (d.lastOperand > d.optind)
      d.lastOperand = d.optind;
    if (d.firstOperand > d.optind)
      d.firstOperand = d.optind;

    if (!d.requireOrder) {
      if (d.firstOperand != d.lastOperand && d.lastOperand != d.optind)
        MoveOperands(argv, d);
      else if (d.lastOperand != d.optind)
        d.firstOperand = d.optind;
      while (d.optind < argc && IsOperand(argv[d.optind]))
        d.optind++;
      d.lastOperand = d.optind;
    }

    // "--" ends the options; everything after it is an operand.
    if (d.optind != argc && strcmp(argv[d.optind], "--") == 0) {
      d.optind++;
      if (d.firstOperand != d.lastOperand && d.lastOperand != d.optind)
        MoveOperands(argv, d);
      else if (d.firstOperand == d.lastOperand)
        d.firstOperand = d.optind;
      d.lastOperand = argc;
      d.optind = argc;
    }

    if (d.optind == argc) {
      // optind points at the operands that were moved behind the options.
      if (d.firstOperand != d.lastOperand)
        d.optind = d.firstOperand;
      return -1;
    }

    // Only in the order POSIXLY_CORRECT asks for does an operand come here.
    if (IsOperand(argv[d.optind]))
      return -1;

    if (longopts != nullptr && argv[d.optind][1] == '-') {
      d.nextChar = argv[d.optind] + 2;
      return LongOption(d, argc, argv, longopts, printErrors);
    }
    d.nextChar = argv[d.optind] + 1;
  }

  // The next letter of a word of options.
  char c = *d.nextChar++;
  const char* entry = strchr(optstring, c);
  if (*d.nextChar == '\0')
    d.optind++;

  if (entry == nullptr || c == ':') {
    if (printErrors)
      TText(d.sink, d.channel).Str(argv[0]).Str(": invalid option -- '").Chr(c).Str("'\n");
    d.optopt = c;
    return '?';
  }

  if (entry[1] == ':') {
    if (*d.nextChar != '\0') {
      d.optarg = d.nextChar;
      d.optind++;
    } else if (d.optind == argc) {
      if (printErrors)
        TText(d.sink, d.channel)
            .Str(argv[0])
            .Str(": option requires an argument -- '")
            .Chr(c)
            .Str("'\n");
      d.optopt = c;
      c = '?';
    } else {
      // The next word, whatever it holds.
      d.optarg = argv[d.optind++];
    }
    d.nextChar = nullptr;
  }
  return c;
}
