// SPDX-License-Identifier: MIT
// The DOS program; the start-up calls main() with nothing, and its result is
// the exit code.
#include "front/front.h"
#include "platform/dos/dos_platform.h"
#include "platform/dos/int21.h"

namespace {

// INT 21h AH=0Dh: DOS writes out the sectors it holds and forgets them all.
// Before a run nothing DOS still owes a disk is written over what the run
// puts there; after it, DOS reads the directory of a disk the BIOS wrote
// anew instead of the one it remembers.
void ResetDosDisks() {
  TDosRegs regs = {};
  regs.ax = 0x0D00;
  Int21(regs);
}

} // namespace

int main() {
  TDosPlatform platform;
  const TDosArguments& arguments = platform.Arguments();
  // "/?" is how DOS programs are asked for their help screen.
  static char Help[] = "-?";
  for (int i = 1; i < arguments.argc; i++)
    if (arguments.argv[i][0] == '/' && arguments.argv[i][1] == '?' && arguments.argv[i][2] == '\0')
      arguments.argv[i] = Help;
  ResetDosDisks();
  int code = VarnokMain(arguments.argc, arguments.argv);
  ResetDosDisks();
  return code;
}
