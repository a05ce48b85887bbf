// SPDX-License-Identifier: MIT
#include "platform/dos/int21.h"

uint16_t DosPspSegment;

void Int21(TDosRegs& regs) {
  asm volatile("int $0x21"
               : "+a"(regs.ax), "+b"(regs.bx), "+c"(regs.cx), "+d"(regs.dx), "+S"(regs.si),
                 "+D"(regs.di), "=@ccc"(regs.carry)
               :
               : "memory");
}
