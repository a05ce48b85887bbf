// SPDX-License-Identifier: MIT
// Option scanning: every option is checked as it comes, and every rejected
// one is reported before the run ends.
#include "front/options.h"
#include "core/formats.h"
#include "core/msg.h"
#include "diskops/image.h"
#include "diskops/rescue.h"
#include "front/auto.h"
#include "front/front.h"
#include "front/settings.h"
#include <getopt.h>
#include <string.h>

namespace {

// ?, b, v, r, w, c, t, F, C, I and B take no argument; d, f and N take one.
// No leading mode character: default ordering, and a missing argument is
// reported like a stray letter.
const char OptionList[] = "?bvrwcd:f:FCIN:Bt";

// An option other than -? itself was rejected: the run ends as a failure.
bool Rejected;

void Reject() {
  bError = true;
  Rejected = true;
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

// Only the first two characters of a format argument count: the first two
// digits of a format's code, for each format that -f takes by them.
struct TFormatKey {
  char first, second; // '\0' for a format that -f does not take so
  int16_t code;
};
constexpr TFormatKey KeyOf(const TFormatRow& row) {
  int lead = row.code;
  while (lead >= 100)
    lead /= 10;
  if (!row.prefix)
    return {'\0', '\0', row.code};
  return {char('0' + lead / 10), char('0' + lead % 10), row.code};
}
// Worked out from the table when compiling.
struct TFormatKeys {
  TFormatKey key[sizeof(FormatTable) / sizeof(FormatTable[0])];
};
constexpr TFormatKeys KeysOfTable() {
  TFormatKeys keys{};
  int i = 0;
  for (const TFormatRow& row : FormatTable)
    keys.key[i++] = KeyOf(row);
  return keys;
}
constexpr TFormatKeys FormatKeys = KeysOfTable();
constexpr bool KeysDistinct() {
  for (const TFormatKey& a : FormatKeys.key)
    for (const TFormatKey& b : FormatKeys.key)
      if (&a != &b && a.first != '\0' && a.first == b.first && a.second == b.second)
        return false;
  return true;
}
static_assert(KeysDistinct(), "two formats that -f takes by the same two digits");

// True when `arg` is the decimal code of a format and nothing more.
bool IsWholeCode(const char* arg, int code) {
  char digits[6];
  int count = 0;
  for (int rest = code; rest > 0; rest /= 10)
    digits[count++] = char('0' + rest % 10);
  for (int i = 0; i < count; i++)
    if (arg[i] != digits[count - 1 - i])
      return false;
  return arg[count] == '\0';
}

// "-f takes 160, 180, ... 2880 or auto": every word that -f takes, after the
// message that names only the first formats.
void ListFormatWords() {
  TMsg msg(ERR_STREAM);
  msg.Str("-f takes ");
  for (int i = 0; i < AscendingCodes.count; i++)
    msg.Num(AscendingCodes.code[i]).Str(", ");
  msg.Str("or ").Str(FormatAutoWord).Nl();
}

void FormatOption(const char* arg) {
  if (nFormat >= 0) {
    MultipleUse('f');
    return;
  }
  if (arg[0] != '\0') {
    for (const TFormatKey& key : FormatKeys.key) {
      if (arg[0] == key.first && arg[1] == key.second) {
        nFormat = key.code;
        if (key.code == 2880)
          ErrLine("Warning: Format 2880 KB is not officially implemented!");
        return;
      }
    }
  }
  for (const TFormatRow& row : FormatTable) {
    if (!row.prefix && IsWholeCode(arg, row.code)) {
      nFormat = row.code;
      return;
    }
  }
  if (strcmp(arg, FormatAutoWord) == 0) {
    nFormat = FORMAT_AUTO;
    return;
  }
  ErrLine("Format must be 360, 720, 1200, or 1440!");
  ListFormatWords();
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

bool HelpOption(const char*) {
  PrintBanner(OUT_STREAM);
  PrintUsage(OUT_STREAM, "varnok");
  PrintLongHelp(OUT_STREAM);
  return true;
}

bool VersionOption(const char*) {
  PrintBanner(OUT_STREAM);
  return true;
}

bool RescueOption(const char*) {
  if (!RescueBuilt) {
    ErrLine("Option --rescue is not available in this program");
    Reject();
  } else if (bRescue) {
    ErrLine("Option --rescue specified multiple times");
    Reject();
  } else {
    bRescue = true;
  }
  return false;
}

// "Option --NAME specified multiple times", from the pieces of the letters'
// message.
void MultipleLongUse(const char* name) {
  TMsg(ERR_STREAM).Str("Option -").Chr('-').Str(name).Str(" specified multiple times").Nl();
  Reject();
}

bool ImageFormatOption(const char* arg) {
  if (nImageKind != IMAGE_BY_NAME) {
    MultipleLongUse("image-format");
  } else if (strcmp(arg, "imd") == 0) {
    nImageKind = IMAGE_IMD;
  } else if (strcmp(arg, "raw") == 0) {
    nImageKind = IMAGE_RAW;
  } else {
    ErrLine("Image format must be imd or raw!");
    Reject();
  }
  return false;
}

// The comment goes into the header of an IMD file, which its end mark ends.
bool CommentOption(const char* arg) {
  if (szComment != nullptr) {
    MultipleLongUse("comment");
  } else if (strchr(arg, 0x1A) != nullptr) {
    ErrLine("The comment cannot hold the character 1Ah");
    Reject();
  } else {
    szComment = arg;
  }
  return false;
}

// A rescue reads a disk, and may compare it afterwards; nothing else goes
// with it. Checked once every option is known, so the order does not count.
void CheckRescue() {
  if (bRescue && (!bRead || bWrite || bFormat || bClear || bInit || bBootSector || bVSN)) {
    ErrLine("Option --rescue can only be used with -r, alone or with -c");
    Reject();
  }
}

bool AutoOption(const char*) {
  if (!AutoBuilt) {
    ErrLine("Option --auto is not available in this program");
    Reject();
    return false;
  }
  if (bAuto) {
    ErrLine("Option --auto specified multiple times");
    Reject();
  }
  bAuto = true;
  return false;
}

bool CountOption(const char* arg) {
  if (lCount != 0) {
    ErrLine("Option --count specified multiple times");
    Reject();
    return false;
  }
  int32_t n = 0;
  bool ok = arg[0] != '\0';
  for (const char* p = arg; ok && *p != '\0'; p++) {
    ok = *p >= '0' && *p <= '9' && n <= 99999999;
    n = n * 10 + (*p - '0');
  }
  if (!ok || n == 0) {
    ErrLine("Option --count needs a number of disks from 1 to 999999999");
    Reject();
    return false;
  }
  lCount = n;
  return false;
}

// --manifest and --log: a file name once.
bool NameOption(const char*& setting, const char* option, const char* arg) {
  if (setting != nullptr) {
    TMsg(ERR_STREAM).Str("Option --").Str(option).Str(" specified multiple times").Nl();
    Reject();
  } else if (arg[0] == '\0') {
    TMsg(ERR_STREAM).Str("Option --").Str(option).Str(" needs a file name").Nl();
    Reject();
  } else {
    setting = arg;
  }
  return false;
}

bool ManifestOption(const char* arg) {
  return NameOption(pManifest, "manifest", arg);
}

bool LogOption(const char* arg) {
  return NameOption(pLog, "log", arg);
}

// An --auto run reads or writes disk after disk; what belongs to it is
// refused without it. Checked once every option is known.
void CheckAuto() {
  if (bAuto && !bRead && !bWrite) {
    ErrLine("Option --auto can only be used with -r or -w");
    Reject();
  }
  const char* alone = lCount != 0 ? "count" : pLog != nullptr ? "log" : nullptr;
  if (!bAuto && pManifest != nullptr)
    alone = "manifest";
  if (!bAuto && alone != nullptr) {
    TMsg(ERR_STREAM).Str("Option --").Str(alone).Str(" can only be used with --auto").Nl();
    Reject();
  }
  if (bAuto && bWrite && pManifest != nullptr) {
    ErrLine("Option --manifest can only be used with -r");
    Reject();
  }
}

// The format of a disk to be written, formatted, cleared or initialised is
// the run's to name: -f auto only finds that of a disk to be read or
// compared.
void CheckFormatAuto() {
  if (nFormat == FORMAT_AUTO && (bWrite || bFormat || bClear || bInit)) {
    ErrLine("Option -f auto can only be used with -r or -c");
    Reject();
  }
}

// The long options, seen by the scanner in the same pass as the letters, so
// that a word is one exactly where a letter would be one. Each row names the
// function that takes the option (and its argument, if it has one); that
// function returns true when the option answers the whole run, which then
// ends without looking at the rest of the command line.
struct TLongOption {
  const char* name;
  int hasArg; // no_argument or required_argument
  bool (*Take)(const char* arg);
};
const TLongOption LongOptions[] = {
    {"help", no_argument, HelpOption},         {"version", no_argument, VersionOption},
    {"rescue", no_argument, RescueOption},     {"auto", no_argument, AutoOption},
    {"count", required_argument, CountOption}, {"manifest", required_argument, ManifestOption},
    {"log", required_argument, LogOption},
};
// Only in the programs that have IMD files: elsewhere the scanner does not
// know them.
const TLongOption ImdLongOptions[] = {
    {"image-format", required_argument, ImageFormatOption},
    {"comment", required_argument, CommentOption},
};
constexpr int CommonCount = int(sizeof(LongOptions) / sizeof(LongOptions[0]));
constexpr int LongCount =
    CommonCount + (ImdBuilt ? int(sizeof(ImdLongOptions) / sizeof(ImdLongOptions[0])) : 0);
const TLongOption& LongOption(int i) {
  return i < CommonCount ? LongOptions[i] : ImdLongOptions[i - CommonCount];
}
constexpr int LongBase = 0x100; // the scanner's codes for long options, beyond any letter

// The scanner hands back '?' for -? and for every option it rejected, and
// sets optopt to 0 for -? as for an unknown long option. A long option always
// ends its word, and the scanner has moved past it; -? either stays inside a
// word of letters or ends a word that has a single dash.
bool WasHelpLetter(char** argv, int before) {
  if (optopt != 0)
    return false; // the letter, or the code of a long option, that was rejected
  if (optind == before)
    return true;
  const char* word = argv[optind - 1];
  return !(word[0] == '-' && word[1] == '-');
}

} // namespace

TScanResult ScanOptions(int argc, char** argv) {
  option longs[LongCount + 1] = {};
  for (int i = 0; i < LongCount; i++)
    longs[i] = option{LongOption(i).name, LongOption(i).hasArg, nullptr, LongBase + i};

  Rejected = false;
  optind = 0; // a fresh scan, POSIXLY_CORRECT read anew
  opterr = 1;
  for (;;) {
    const int before = optind;
    int c = getopt_long(argc, argv, OptionList, longs, nullptr);
    if (c == -1)
      break;
    if (c >= LongBase && c < LongBase + LongCount) {
      if (LongOption(c - LongBase).Take(optarg))
        return Rejected ? SCAN_REJECTED : SCAN_ANSWERED;
      continue;
    }
    switch (c) {
    case '?':
      // -? itself, or an option the scanner has reported already in its own
      // message: handled alike, but only -? leaves the run a success.
      if (!WasHelpLetter(argv, before))
        Rejected = true;
      DoHelp(argv[0]);
      bError = true;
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
  }
  // Also after -?: --rescue beside -w is rejected in any order, and a
  // rejected option fails the run.
  CheckRescue();
  CheckAuto();
  CheckFormatAuto();
  if (Rejected)
    return SCAN_REJECTED;
  return bError ? SCAN_ANSWERED : SCAN_RUN;
}
