// SPDX-License-Identifier: MIT
#include "floppy/fdisk.h"

// INT 13h AH=00h: reset disk system.
bool TFloppyDisk::Init() {
  TRegs regs = {};
  regs.ah = FN_RESET;
  return Call(regs);
}
