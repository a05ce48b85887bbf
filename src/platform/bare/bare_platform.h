// SPDX-License-Identifier: MIT
// A PC with nothing but its BIOS: the console is the serial port, there is
// no keyboard to read and no file system.
#ifndef VARNOK_PLATFORM_BARE_BARE_PLATFORM_H
#define VARNOK_PLATFORM_BARE_BARE_PLATFORM_H

#include "platform/platform.h"

// Everything the program writes goes to COM1, each line ended by CR LF as
// a terminal on the other end expects. There is no progress line.
class TSerialConsole final : public TConsole {
public:
  TSerialConsole();
  void Write(TStream stream, const char* text, unsigned length) override;
  void Progress(TActivity, int, int, unsigned, unsigned) override {}
  void ProgressEnd() override {}
  // The serial port takes every byte it is given.
  bool OutputLost() override { return false; }
};

// No key is ever waiting. A read, which only a prompt would make, gets ESC:
// nobody is there to answer, so the prompt ends the run.
class TNoKeyboard final : public TKeyboard {
public:
  bool KeyWaiting() override { return false; }
  byte ReadKey() override { return KEY_ESC; }
};

// Every open fails: the machine has no file system.
class TNoFiles final : public TFiles {
public:
  TOpenResult OpenRead(const char*, TFileHandle&) override { return OPEN_FAILED; }
  TOpenResult CreateNew(const char*, TFileHandle&) override { return OPEN_FAILED; }
  TOpenResult CreateOrEmpty(const char*, TFileHandle&) override { return OPEN_FAILED; }
  TOpenResult OpenUpdate(const char*, TFileHandle&) override { return OPEN_FAILED; }
  unsigned Read(TFileHandle, PByte, unsigned) override { return 0; }
  bool Write(TFileHandle, PCByte, unsigned) override { return false; }
  bool Seek(TFileHandle, uint32_t) override { return false; }
  bool Size(TFileHandle, uint32_t&) override { return false; }
  bool Flush(TFileHandle) override { return false; }
  bool Close(TFileHandle) override { return true; }
  bool Rename(const char*, const char*) override { return false; }
  const char* LastError() override { return "No files on this machine"; }
  const char* DiskOf(TFileHandle, int) override { return nullptr; }
  bool Interrupted() override { return false; }
};

// Splits the text of the command-line block into words at blanks, in place.
// argv[0] is `name`; at most `capacity` - 1 words in all. Returns argc,
// with argv[argc] null, or -1 when more words than that are there.
int SplitCommandLine(char* text, const char* name, char** argv, int capacity);

// The exit status of a run that a fault ended, beyond the program's own.
constexpr int EXIT_ABORTED = 99;

// Reports the exit status on port E9h and powers the emulated PC off; a real
// PC halts.
[[noreturn]] void BareExit(int status);

#endif
