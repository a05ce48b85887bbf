// SPDX-License-Identifier: MIT
#include "floppy/fdisk.h"

// INT 13h AH=00h: reset disk system.
bool TFloppyDisk::Init() {
  TRegs regs = {};
  regs.ah = 0x00;
  return Call(regs);
}
