// SPDX-License-Identifier: MIT
// INT 13h, the diskette services of the PC BIOS, or what stands in for them.
#ifndef VARNOK_PLATFORM_BIOS_H
#define VARNOK_PLATFORM_BIOS_H

#include "platform/types.h"

// The registers of one INT 13h call: loaded by the caller, AH and the carry
// flag set by the BIOS on return.
struct TRegs {
  uint8_t ah;
  uint8_t al;
  uint8_t ch;
  uint8_t cl;
  uint8_t dh;
  uint8_t dl;
  PByte esbx; // ES:BX
  bool carry; // set on return when the call failed; AH then holds the status
};

class TBios {
public:
  virtual void Int13(TRegs& regs) = 0;

protected:
  ~TBios() = default;
};

// Makes one INT 13h call through the installed BIOS.
void Int13(TRegs& regs);

#endif
