// SPDX-License-Identifier: MIT
#include "platform/dos/console_dos.h"
#include "platform/dos/int21.h"

namespace {

// INT 21h AH=40h: write to a handle. A full disk takes fewer bytes than
// offered; there is nobody left to tell then.
void WriteHandle(uint16_t handle, const char* text, unsigned length) {
  while (length > 0) {
    TDosRegs regs = {};
    regs.ax = 0x4000;
    regs.bx = handle;
    regs.cx = uint16_t(length);
    regs.dx = Near(text);
    Int21(regs);
    if (regs.carry || regs.ax == 0)
      return;
    text += regs.ax;
    length -= regs.ax;
  }
}

} // namespace

void TDosConsole::Write(TStream stream, const char* text, unsigned length) {
  const uint16_t handle = stream == OUT_STREAM ? 1 : 2;
  char line[128];
  unsigned used = 0;
  for (unsigned i = 0; i < length; i++) {
    if (used + 2 > sizeof(line)) {
      WriteHandle(handle, line, used);
      used = 0;
    }
    if (text[i] == '\n')
      line[used++] = '\r';
    line[used++] = text[i];
  }
  if (used != 0)
    WriteHandle(handle, line, used);
}
