// SPDX-License-Identifier: MIT
#include "platform/pc16/bios_pc16.h"

void TPc16Bios::Int13(TRegs& regs) {
  uint16_t ax = uint16_t(regs.ah << 8 | regs.al);
  uint16_t cx = uint16_t(regs.ch << 8 | regs.cl);
  uint16_t dx = uint16_t(regs.dh << 8 | regs.dl);
  // A near pointer is the offset in the one segment that DS and ES hold.
  uint16_t bx = uint16_t(uintptr_t(regs.esbx));
  bool carry;
  // Some BIOSes change more than they answer in; SI and DI are not trusted.
  // Set media type (18h) hands back the diskette parameter table in ES:DI,
  // on Bochs's BIOS among others: ES is kept around the call, since the
  // compiler's string instructions count on ES = DS.
  asm volatile("push %%es\n\t"
               "int $0x13\n\t"
               "pop %%es"
               : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "=@ccc"(carry)
               :
               : "memory", "esi", "edi");
  regs.ah = uint8_t(ax >> 8);
  regs.al = uint8_t(ax);
  regs.carry = carry;
}
