// SPDX-License-Identifier: MIT
// Option scanning: every option is checked as it comes, and every rejected
// one is reported before the run ends.
#include "front/options.h"
#include "core/msg.h"
#include "core/settings.h"
#include "front/front.h"
#include <getopt.h>

namespace {

// ?, b, v, r, w, c, t, F, C, I and B take no argument; d, f and N take one.
// No leading mode character: default ordering, and a missing argument is
// reported like a stray letter.
const char OptionList[] = "?bvrwcd:f:FCIN:Bt";

void Reject() {
  bError = true;
}

void MultipleUse(char letter) {
  TMsg(ERR_STREAM).Str("Option -").Chr(letter).Str(" specified multiple times").Nl();
  Reject();
}

// Sets a flag unless it is set already.
void SetOnce(bool& flag, char letter) {
  if (flag)
    MultipleUse(letter);
  else
    flag = true;
}

void DriveOption(const char* arg) {
  if (nDrive >= 0) {
    MultipleUse('d');
    return;
  }
  bool shapeOk = arg[0] != '\0' && (arg[1] == '\0' || (arg[1] == ':' && arg[2] == '\0'));
  if (shapeOk) {
    switch (arg[0]) {
    case '0':
    case 'A':
    case 'a':
      nDrive = 0;
      return;
    case '1':
    case 'B':
    case 'b':
      nDrive = 1;
      return;
    default:
      break;
    }
  }
  ErrLine("Please enter drive letter with option -d");
  Reject();
}

// Only the first two characters of a format argument count.
struct TFormatKey {
  char first, second;
  int16_t code;
};
constexpr TFormatKey FormatKeys[] = {
    {'3', '6', 360}, {'7', '2', 720}, {'1', '2', 1200}, {'1', '4', 1440}, {'2', '8', 2880}};

void FormatOption(const char* arg) {
  if (nFormat >= 0) {
    MultipleUse('f');
    return;
  }
  if (arg[0] != '\0') {
    for (const TFormatKey& key : FormatKeys) {
      if (arg[0] == key.first && arg[1] == key.second) {
        nFormat = key.code;
        if (key.code == 2880)
          ErrLine("Warning: Format 2880 KB is not officially implemented!");
        return;
      }
    }
  }
  ErrLine("Format must be 360, 720, 1200, or 1440!");
  Reject();
}

void SerialOption(const char* arg) {
  if (bVSN) {
    MultipleUse('N');
    return;
  }
  bool ok;
  lVSN = gethex(arg, ok);
  bVSN = ok;
  if (!ok)
    Reject();
}

} // namespace

bool ScanOptions(int argc, char** argv) {
  bool helpOnly = true; // no rejection but -? itself
  optind = 0;           // a fresh scan, POSIXLY_CORRECT read anew
  opterr = 1;
  for (;;) {
    optopt = 0; // stays 0 for an option the scanner accepted
    int c = getopt(argc, argv, OptionList);
    if (c == -1)
      break;
    bool wasError = bError;
    switch (c) {
    case '?':
      // -? itself, or a stray letter or missing argument, which the scanner
      // has reported already and names in optopt.
      if (optopt != 0 && optopt != '?')
        helpOnly = false;
      DoHelp(argv[0]);
      Reject();
      break;
    case 'b':
      DoBanner();
      break;
    case 'v':
      SetOnce(bVerbose, 'v');
      break;
    case 'r':
      if (bRead)
        MultipleUse('r');
      else if (bWrite) {
        ErrLine("Read and write cannot be used concurrently!");
        Reject();
      } else
        bRead = true;
      break;
    case 'w':
      if (bWrite)
        MultipleUse('w');
      else if (bRead) {
        ErrLine("Read and write cannot be used concurrently!");
        Reject();
      } else
        bWrite = true;
      break;
    case 'c':
      SetOnce(bVerify, 'c');
      break;
    case 'F':
      SetOnce(bFormat, 'F');
      break;
    case 'C':
      if (bClear)
        MultipleUse('C');
      else if (bFormat || bRead || bWrite)
        // Reported, but the run goes on without -C.
        ErrLine("Clearing cannot be used concurrently to read, write, or format!");
      else
        bClear = true;
      break;
    case 'I':
      if (bInit)
        MultipleUse('I');
      else if (bRead || bWrite) {
        ErrLine("Initializing cannot be used concurrently to read or write");
        Reject();
      } else
        bInit = true;
      break;
    case 'd':
      DriveOption(optarg);
      break;
    case 'f':
      FormatOption(optarg);
      break;
    case 'N':
      SerialOption(optarg);
      break;
    case 'B':
      SetOnce(bBootSector, 'B');
      break;
    default: // -t, and any letter the scanner knows but nothing selects
      TMsg(ERR_STREAM).Str("Unknow option -").Chr(char(c)).Nl();
      Reject();
      break;
    }
    if (c != '?' && bError && !wasError)
      helpOnly = false;
  }
  return helpOnly;
}
