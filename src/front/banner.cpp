// SPDX-License-Identifier: MIT
#include "core/msg.h"
#include "front/front.h"

#ifndef VARNOK_VERSION
#define VARNOK_VERSION "unknown"
#endif

namespace {

bool DoneBanner;
bool DoneHelp;

const char UsageText[] = " [-?bvrwdfFCI] filename \n"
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
                         "-d:{x}      Work on drive x (default=A:)\n"
                         "-f:360      Diskformat:  360K\n"
                         "-f:1200     Diskformat: 1200K\n"
                         "-f:720      Diskformat:  720K\n"
                         "-f:1440     Diskformat: 1440K\n"
                         "-F          Really FORMAT the disk to be written\n"
                         "-C          Really CLEAR a disk\n"
                         "-I          Initialize the disk (i.e., rewrite boot/root/FAT)\n"
                         "-Nxxxxyyyy  Assign the volume serial no. xxxx-yyyy to the disk\n"
                         "            (only with -F, -C, -I)\n"
                         "-B          Write a new boot sector\n"
                         "\n"
                         "<ESC> aborts immediately";

// What the usage screen leaves out, for --help: the forms of -d and -f the
// scanner takes, the long options, and the manual.
const char LongHelpText[] =
    "\n"
    "-d x, -dx   Work on drive x: 0, A, a or A: for A:; 1, B, b or B: for B:\n"
    "-f n, -fn   Diskformat n, by its first two digits: 360, 720, 1200, 1440\n"
    "            (the default) or 2880\n"
    "--help      Print this help screen on standard output\n"
    "--version   Print the banner with the version number\n"
    "--rescue    With -r: read a damaged disk whole, trying failed sectors again,\n"
    "            into a full-size image with a map of the unread sectors beside\n"
    "            it (IMAGE.map); run again, it reads only what is still unread\n"
    "\n"
    "The manual (man varnok) tells every option in full.\n";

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
  TMsg(stream).Str("Usage: ").Str(name).Str(UsageText).Nl();
}

void PrintLongHelp(TStream stream) {
  TMsg(stream).Str(LongHelpText);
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
