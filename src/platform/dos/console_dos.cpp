// SPDX-License-Identifier: MIT
#include "platform/dos/console_dos.h"
#include "platform/dos/int21.h"

namespace {

constexpr uint16_t DISK_FULL = 0x27; // DOS error code

// INT 21h AH=40h: write to a handle. Returns 0, or the DOS error code of the
// write that failed; a full disk takes fewer bytes than offered.
uint16_t WriteHandle(uint16_t handle, const char* text, unsigned length) {
  while (length > 0) {
    TDosRegs regs = {};
    regs.ax = 0x4000;
    regs.bx = handle;
    regs.cx = uint16_t(length);
    regs.dx = Near(text);
    Int21(regs);
    if (regs.carry)
      return regs.ax;
    if (regs.ax == 0)
      return DISK_FULL;
    text += regs.ax;
    length -= regs.ax;
  }
  return 0;
}

// Standard output that fails is told once on standard error, with DOS's
// reason.
void TellLost(uint16_t error) {
  static const char lead[] = "Cannot write to standard output: ";
  const char* reason = DosErrorText(error);
  unsigned length = 0;
  while (reason[length] != '\0')
    length++;
  WriteHandle(2, lead, sizeof(lead) - 1);
  WriteHandle(2, reason, length);
  WriteHandle(2, "\r\n", 2);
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
  uint16_t error = 0;
  for (unsigned i = 0; i < length; i++) {
    if (used + 2 > sizeof(line)) {
      if (error == 0)
        error = WriteHandle(handle, line, used);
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
  if (used != 0 && error == 0)
    error = WriteHandle(handle, line, used);
  // Standard error that fails has nobody left to tell; standard output that
  // fails fails the run.
  if (error != 0 && stream == OUT_STREAM && !outputLost) {
    outputLost = true;
    TellLost(error);
  }
}
