// SPDX-License-Identifier: MIT
#include "floppy/fdisk.h"

// INT 13h AH=05h: format track. CL is not used by this service.
bool TFloppyDisk::Format1Track(PFormBuffer entries, int head, int track, int sectors) {
  TRegs regs = {};
  regs.ah = FN_FORMAT;
  regs.al = uint8_t(sectors);
  regs.ch = uint8_t(track);
  regs.dh = uint8_t(head);
  regs.esbx = reinterpret_cast<PByte>(entries);
  return Call(regs);
}
