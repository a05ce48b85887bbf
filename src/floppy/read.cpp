// SPDX-License-Identifier: MIT
#include "floppy/fdisk.h"

// INT 13h AH=02h: read sectors.
bool TFloppyDisk::ReadSector(PByte buffer, int head, int track, int sector, int count) {
  TRegs regs = TransferRegs(FN_READ, buffer, head, track, sector, count);
  return Call(regs);
}
