// SPDX-License-Identifier: MIT
#include "platform/dos/keyboard_dos.h"
#include "platform/dos/int21.h"

extern "C" {
// Set by the Ctrl-C handler, taken by the keyboard.
volatile uint8_t DosBreakSeen = 0;
// The first byte of the Ctrl-C handler.
extern const byte DosBreakHandler[];
}

// INT 23h, called by DOS when it sees Ctrl-C or Ctrl-Break. An IRET makes
// DOS go on with the program. DS may not be the program's own here, so the
// handler lives in the data segment: the vector points at it there, and CS
// is then the data segment that holds the flag.
asm(".code16\n"
    ".pushsection .data.break, \"aw\"\n"
    ".globl DosBreakHandler\n"
    "DosBreakHandler:\n"
    "  movb $1, %cs:DosBreakSeen\n"
    "  iretw\n"
    ".popsection\n"
    ".code16gcc\n");

namespace {

constexpr byte CTRL_C = 3;

bool TakeBreak() {
  if (!DosBreakSeen)
    return false;
  DosBreakSeen = 0;
  return true;
}

} // namespace

TDosKeyboard::TDosKeyboard() : console(false), ended(false), afterZero(false) {
  // INT 21h AX=4400h: device information of handle 0. Bit 7 marks a
  // device, bit 0 the console's input.
  TDosRegs regs = {};
  regs.ax = 0x4400;
  regs.bx = 0;
  Int21(regs);
  console = !regs.carry && (regs.dx & 0x81) == 0x81;

  // INT 21h AX=2523h: set the Ctrl-C vector to DS:DX.
  regs = {};
  regs.ax = 0x2523;
  regs.dx = Near(DosBreakHandler);
  Int21(regs);
}

bool TDosKeyboard::KeyWaiting() {
  if (!console)
    return DosBreakSeen != 0;
  // INT 21h AH=0Bh: AL=FFh when a key is waiting. DOS looks for Ctrl-C here.
  TDosRegs regs = {};
  regs.ax = 0x0B00;
  Int21(regs);
  return DosBreakSeen != 0 || (regs.ax & 0xFF) == 0xFF;
}

byte TDosKeyboard::ReadKey() {
  if (TakeBreak())
    return KEY_ESC;
  if (!console) {
    if (ended)
      return KEY_ESC;
    // INT 21h AH=3Fh: read from handle 0; no byte at the end of the file.
    byte key = 0;
    TDosRegs regs = {};
    regs.ax = 0x3F00;
    regs.bx = 0;
    regs.cx = 1;
    regs.dx = Near(&key);
    Int21(regs);
    if (regs.carry || regs.ax != 1) {
      ended = true;
      return KEY_ESC;
    }
    return key;
  }
  // INT 21h AH=07h: one key, unechoed, without DOS's own Ctrl-C check.
  TDosRegs regs = {};
  regs.ax = 0x0700;
  Int21(regs);
  byte key = byte(regs.ax);
  bool second = afterZero;
  afterZero = !second && key == 0;
  if (TakeBreak() || (!second && key == CTRL_C))
    return KEY_ESC;
  return key;
}
