// Provisional: every drive answers "not ready" until the stand-in lands.
#include "platform/linux/bios_linux.h"

TLinuxBios::TLinuxBios() : drives{nullptr, nullptr} {}
TLinuxBios::~TLinuxBios() {}
void TLinuxBios::Int13(TRegs& regs) {
  regs.carry = regs.ah != 0x00;
  regs.ah = regs.carry ? 0x80 : 0x00;
}
void TLinuxBios::MediaMayHaveChanged() {}
