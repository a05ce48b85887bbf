// SPDX-License-Identifier: MIT
#include "platform/dos/dos_platform.h"
#include "platform/dos/int21.h"
#include "platform/pc16/runtime.h"
#include "platform/pc16/segment.h"

// The heap's region, between the bss and the stack (com.ld).
extern "C" byte __heap_start[];
extern "C" byte __heap_end[];

TDosPlatform::TDosPlatform()
    : heap(__heap_start, __heap_end, Physical(__heap_start)), arguments(DosArguments()) {
  Pc16SetHeap(&heap);
  previous = InstallPlatform(TPlatform{&bios, &keyboard, &console, &files, &heap});
  previousClock = InstallClock(&clock);
}

TDosPlatform::~TDosPlatform() {
  InstallClock(previousClock);
  InstallPlatform(previous);
  Pc16SetHeap(nullptr);
}

void Pc16Abort() {
  static const char Message[] = "Internal error: pure virtual call\r\n";
  TDosRegs regs = {};
  regs.ax = 0x4000;
  regs.bx = 2;
  regs.cx = sizeof(Message) - 1;
  regs.dx = Near(Message);
  Int21(regs);
  regs = {};
  regs.ax = 0x4CFF; // INT 21h AH=4Ch: end the program, exit code 255
  Int21(regs);
  for (;;) {
  }
}
