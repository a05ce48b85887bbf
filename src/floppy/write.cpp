// SPDX-License-Identifier: MIT
#include "floppy/fdisk.h"

// INT 13h AH=03h: write sectors.
bool TFloppyDisk::WriteSector(PByte buffer, int head, int track, int sector, int count) {
  TRegs regs = TransferRegs(FN_WRITE, buffer, head, track, sector, count);
  return Call(regs);
}
