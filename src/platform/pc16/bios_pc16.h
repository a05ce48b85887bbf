// SPDX-License-Identifier: MIT
// INT 13h of the PC's own BIOS, called directly in real mode.
#ifndef VARNOK_PLATFORM_PC16_BIOS_PC16_H
#define VARNOK_PLATFORM_PC16_BIOS_PC16_H

#include "platform/bios.h"

class TPc16Bios final : public TBios {
public:
  // ES:BX is the program's own segment and the buffer's offset in it.
  void Int13(TRegs& regs) override;
};

#endif
