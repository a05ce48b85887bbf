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

// INT 21h AX=4400h: device information. Bit 7 marks a device, bit 1 the
// console's output.
bool TDosConsole::IsConsole(uint16_t handle) {
  if (!(known & (1u << handle))) {
    TDosRegs regs = {};
    regs.ax = 0x4400;
    regs.bx = handle;
    Int21(regs);
    known = uint8_t(known | 1u << handle);
    if (!regs.carry && (regs.dx & 0x82) == 0x82)
      console = uint8_t(console | 1u << handle);
  }
  return (console & (1u << handle)) != 0;
}

TTerminal TDosConsole::Terminal() {
  return IsConsole(1) && IsConsole(2) && !outputLost ? TERMINAL_PLAIN : TERMINAL_NONE;
}

void TDosConsole::Write(TStream stream, const char* text, unsigned length) {
  const uint16_t handle = stream == OUT_STREAM ? 1 : 2;
  // The BIOS moves the cursor to the next line as soon as a line fills the
  // screen's width: a line end just after that would leave an empty line
  // (between the rows of the disk grid, as wide as 80 tracks).
  const bool screen = IsConsole(handle);
  const uint8_t width = screen ? PeekByte(0x40, 0x4A) : 0; // columns, from the BIOS data area
  char line[128];
  unsigned used = 0;
  uint16_t error = 0;
  for (unsigned i = 0; i < length; i++) {
    if (used + 2 > sizeof(line)) {
      if (error == 0)
        error = WriteHandle(handle, line, used);
      used = 0;
    }
    if (screen && text[i] != '\n' && text[i] != '\a') {
      column++;
      wrapped = column == width;
      if (wrapped)
        column = 0;
    }
    if (text[i] == '\n') {
      if (!wrapped) {
        line[used++] = '\r';
        line[used++] = '\n';
      }
      column = 0;
      wrapped = false;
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

void TDosConsole::Status(const char* text) {
  if (!IsConsole(2))
    return;
  ProgressEnd();
  unsigned length = 0;
  while (text[length] != '\0' && length < 79)
    length++;
  WriteHandle(2, "\r", 1);
  WriteHandle(2, text, length);
  shown = uint8_t(length);
}

void TDosConsole::ProgressEnd() {
  if (shown == 0)
    return;
  char blank[82];
  blank[0] = '\r';
  for (unsigned i = 1; i <= shown; i++)
    blank[i] = ' ';
  blank[shown + 1u] = '\r';
  WriteHandle(2, blank, shown + 2u);
  shown = 0;
  column = 0;
  wrapped = false;
}
