// SPDX-License-Identifier: MIT
// INT 13h of the PC's own BIOS, called directly in real mode.
#ifndef VARNOK_PLATFORM_PC16_BIOS_PC16_H
#define VARNOK_PLATFORM_PC16_BIOS_PC16_H

#include "platform/bios.h"

class TPc16Bios final : public TBios {
public:
  // ES:BX is the program's own segment and the buffer's offset in it. The
  // first call that fails on a drive the BIOS does not know (each BIOS
  // answers it with a status of its own) says so on standard error.
  void Int13(TRegs& regs) override;

private:
  uint8_t asked = 0; // drives whose parameters were asked for, a bit each
};

#endif
