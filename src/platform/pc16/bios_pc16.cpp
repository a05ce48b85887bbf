// SPDX-License-Identifier: MIT
#include "platform/pc16/bios_pc16.h"
#include "platform/console.h"

namespace {

// INT 13h AH=08h: the drive's parameters. A BIOS without the drive fails the
// call or gives drive type 0 in BL. ES:DI comes back pointing at the
// diskette parameter table: ES is kept around the call.
bool DriveAnswers(uint8_t drive) {
  uint16_t ax = 0x0800, bx = 0, cx = 0, dx = drive;
  bool carry;
  asm volatile("push %%es\n\t"
               "int $0x13\n\t"
               "pop %%es"
               : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "=@ccc"(carry)
               :
               : "memory", "esi", "edi");
  return !carry && (bx & 0xFF) != 0;
}

} // namespace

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
  if (carry && regs.dl < 2 && !(asked & (1u << regs.dl))) {
    asked = uint8_t(asked | 1u << regs.dl);
    if (!DriveAnswers(regs.dl)) {
      char line[] = "Drive A: does not answer\n";
      line[6] = char('A' + regs.dl);
      ConWrite(ERR_STREAM, line, sizeof(line) - 1);
    }
  }
}
