// SPDX-License-Identifier: MIT
#include "floppy/fdisk.h"

// INT 13h AH=18h: set media type for format. CH is the highest track number.
bool TFloppyDisk::SetMedia(int tracks, int sectors) {
  TRegs regs = {};
  regs.ah = FN_SET_MEDIA;
  regs.ch = uint8_t(tracks - 1);
  regs.cl = uint8_t(sectors);
  return Call(regs);
}
