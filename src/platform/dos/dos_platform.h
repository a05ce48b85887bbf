// SPDX-License-Identifier: MIT
// The platform layer of the DOS program: the PC's own BIOS, DOS's console,
// keyboard and files, and a heap in the program's segment, installed for the
// lifetime of the object.
#ifndef VARNOK_PLATFORM_DOS_DOS_PLATFORM_H
#define VARNOK_PLATFORM_DOS_DOS_PLATFORM_H

#include "platform/dos/console_dos.h"
#include "platform/dos/environment.h"
#include "platform/dos/files_dos.h"
#include "platform/dos/keyboard_dos.h"
#include "platform/pc16/arena_heap.h"
#include "platform/pc16/bios_pc16.h"
#include "platform/pc16/clock_pc16.h"
#include "platform/platform.h"

class TDosPlatform {
public:
  TDosPlatform();
  ~TDosPlatform();
  TDosPlatform(const TDosPlatform&) = delete;
  TDosPlatform& operator=(const TDosPlatform&) = delete;

  // The command line, with the program's path as the first word.
  const TDosArguments& Arguments() const { return arguments; }

private:
  TPc16Bios bios;
  TDosKeyboard keyboard;
  TDosConsole console;
  TDosFiles files;
  TArenaHeap heap;
  TDosArguments arguments;
  TPlatform previous;
  TBiosTickClock clock;
  TClock* previousClock;
};

#endif
