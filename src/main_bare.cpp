// SPDX-License-Identifier: MIT
// The program on a PC with nothing but its BIOS: the command line comes from
// the block in the program's first sector, drive A: holds the disk.
#include "front/front.h"
#include "platform/bare/bare_platform.h"
#include "platform/console.h"
#include "platform/pc16/arena_heap.h"
#include "platform/pc16/bios_pc16.h"
#include "platform/pc16/clock_pc16.h"
#include "platform/pc16/runtime.h"
#include "platform/pc16/segment.h"

// Laid out by the linker script and the start-up code.
extern char BareCommandLine[], BareCommandLineLast;
extern byte __heap_start[], __heap_end[];

namespace {

// argv[0], 30 words of the block and the null pointer.
constexpr int MAX_WORDS = 32;
static_assert(MAX_WORDS - 2 == 30, "the refusal names the number of words");

} // namespace

extern "C" [[noreturn]] void BareStart() {
  Pc16RunConstructors();

  TPc16Bios bios;
  TNoKeyboard keyboard;
  TSerialConsole console;
  TNoFiles files;
  TArenaHeap heap(__heap_start, __heap_end, Physical(__heap_start));
  TBiosTickClock clock;
  Pc16SetHeap(&heap);
  InstallPlatform({&bios, &keyboard, &console, &files, &heap});
  InstallClock(&clock);

  // The block's last byte ends the text whatever was written into it.
  BareCommandLineLast = '\0';
  char* argv[MAX_WORDS];
  int argc = SplitCommandLine(BareCommandLine, "varnok", argv, MAX_WORDS);
  // A word left out could be the one that makes the run what was meant.
  if (argc < 0) {
    static const char TooLong[] = "Too many words on the command line (at most 30)\n";
    ConWrite(ERR_STREAM, TooLong, sizeof(TooLong) - 1);
    BareExit(EXIT_REJECTED);
  }
  BareExit(VarnokMain(argc, argv));
}

// A bare machine has no environment.
extern "C" char* getenv(const char*) {
  return nullptr;
}

void Pc16Abort() {
  BareExit(EXIT_ABORTED);
}
