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

// The messages are written in UTF-8; their one letter beyond ASCII, the
// sharp s of the German notice, is E1h in the DOS code pages (437, 850).
constexpr char SHARP_S_UTF8_1 = char(0xC3), SHARP_S_UTF8_2 = char(0x9F);
constexpr char SHARP_S_DOS = char(0xE1);

void TDosConsole::Write(TStream stream, const char* text, unsigned length) {
  const uint16_t handle = stream == OUT_STREAM ? 1 : 2;
  char line[128];
  unsigned used = 0;
  for (unsigned i = 0; i < length; i++) {
    if (used + 2 > sizeof(line)) {
      WriteHandle(handle, line, used);
      used = 0;
    }
    if (text[i] == '\n') {
      line[used++] = '\r';
      line[used++] = '\n';
    } else if (text[i] == SHARP_S_UTF8_1 && i + 1 < length && text[i + 1] == SHARP_S_UTF8_2) {
      line[used++] = SHARP_S_DOS;
      i++;
    } else {
      line[used++] = text[i];
    }
  }
  if (used != 0)
    WriteHandle(handle, line, used);
}
