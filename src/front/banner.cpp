// SPDX-License-Identifier: MIT
#include "core/formats.h"
#include "core/msg.h"
#include "front/front.h"
#include "front/settings.h"

#ifndef VARNOK_VERSION
#define VARNOK_VERSION "unknown"
#endif

namespace {

bool DoneBanner;
bool DoneHelp;

// The usage screen around its lines of formats, one for each format of the
// table that is listed there, in the table's order. Pointers to literals
// rather than arrays: the 16-bit build pads an array to 32 bytes.
constexpr const char* UsageHead = " [-?bvrwdfFCI] filename \n"
                                  "\n"
                                  "Available options:\n"
                                  "\n"
                                  "-?          Print this help screen\n"
                                  "-b          Print out banner\n"
                                  "-v          Verbose mode\n"
                                  "\n"
                                  "-r          Read a complete disk into a file\n"
                                  "-w          Write a complete disk from a file\n"
                                  "-c          Compare a disk with a file\n"
                                  "-d:{x}      Work on drive x (default=A:)\n";
constexpr const char* UsageTail = "-F          Really FORMAT the disk to be written\n"
                                  "-C          Really CLEAR a disk\n"
                                  "-I          Initialize the disk (i.e., rewrite boot/root/FAT)\n"
                                  "-Nxxxxyyyy  Assign the volume serial no. xxxx-yyyy to the disk\n"
                                  "            (only with -F, -C, -I)\n"
                                  "-B          Write a new boot sector\n"
                                  "\n"
                                  "<ESC> aborts immediately";

// What the usage screen leaves out, for --help: the forms of -d and -f the
// scanner takes (with every format, in ascending order: first those it takes
// by their first two digits, then those it takes in full), the long options,
// and the manual.
constexpr const char* LongHelpHead =
    "\n"
    "-d x, -dx   Work on drive x: 0, A, a or A: for A:; 1, B, b or B: for B:\n"
    "-f n, -fn   Diskformat n: ";
constexpr const char* LongHelpByDigits = ", by\n"
                                         "            its first two digits; ";
constexpr const char* LongHelpTail =
    " in full\n"
    "-f auto     Each disk read or compared in the format found on it\n"
    "--help      Print this help screen on standard output\n"
    "--version   Print the banner with the version number\n"
    "--image-format=imd|raw\n"
    "            Image files as ImageDisk IMD files or as raw sectors, whatever\n"
    "            their names; by default a name ending in .imd is an IMD file\n"
    "--comment TEXT\n"
    "            With -r into an IMD file: the comment of its header\n"
    "--rescue    With -r: read a damaged disk whole, trying failed sectors again,\n"
    "            into a full-size image with a map of the unread sectors beside\n"
    "            it (IMAGE.map); run again, it reads only what is still unread\n"
    "\n"
    "The manual (man varnok) tells every option in full.\n";

// The padding of the usage screen's lines of formats counts on it.
static_assert(AscendingCodes.code[0] >= 100 &&
                  AscendingCodes.code[AscendingCodes.count - 1] < 10000,
              "a format code of other than three or four digits");

// Enough blanks to pad a format code to nine columns, or to four past the
// first five.
constexpr const char* Blanks = "         ";

// "360, 720, 1200, 1440 (the default) or 2880": the codes that -f takes by
// their first two digits (`prefix`), or those it takes in full only.
void ListCodes(TText& text, bool prefix) {
  int left = 0;
  for (const TFormatRow& row : FormatTable)
    left += row.prefix == prefix;
  bool first = true;
  for (int i = 0; i < AscendingCodes.count; i++) {
    int16_t code = AscendingCodes.code[i];
    if (FormatOfCode(code)->prefix != prefix)
      continue;
    text.Str(first      ? ""
             : left > 1 ? ", "
                        : " or ")
        .Num(code)
        .Str(code == DefaultFormat ? " (the default)" : "");
    first = false;
    left--;
  }
}

} // namespace

void ResetBanner() {
  DoneBanner = DoneHelp = false;
}

void PrintBanner(TStream stream) {
  TMsg(stream)
      .Str("Varnok " VARNOK_VERSION " - reads, writes, compares and formats PC floppy disks")
      .Nl();
}

void PrintUsage(TStream stream, const char* name) {
  TMsg msg(stream);
  msg.Str("Usage: ").Str(name).Str(UsageHead);
  for (const TFormatRow& row : FormatTable) {
    if (!row.listed)
      continue;
    // "-f:360      Diskformat:  360K"
    int digits = row.code < 1000 ? 3 : 4;
    msg.Str("-f:")
        .Num(row.code)
        .Str(Blanks + digits)
        .Str("Diskformat: ")
        .Str(Blanks + 5 + digits)
        .Num(row.code)
        .Str("K\n");
  }
  msg.Str(UsageTail).Nl();
}

void PrintLongHelp(TStream stream) {
  TMsg msg(stream);
  ListCodes(msg.Str(LongHelpHead), true);
  ListCodes(msg.Str(LongHelpByDigits), false);
  msg.Str(LongHelpTail);
}

void DoBanner() {
  if (DoneBanner)
    return;
  DoneBanner = true;
  PrintBanner(ERR_STREAM);
}

void DoHelp(char* name) {
  if (DoneHelp)
    return;
  DoneHelp = true;
  DoBanner();
  // The name after the last path separator: the slash of Linux paths, the
  // backslash of DOS paths.
  char* pName = name;
  for (char* p = name; *p; p++) {
    if (*p == '/' || *p == '\\')
      pName = p + 1;
  }
  for (char* p = pName; *p; p++) {
    if (*p == '.') {
      *p = '\0';
      break;
    }
  }
  PrintUsage(ERR_STREAM, pName);
}
