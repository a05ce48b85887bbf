// SPDX-License-Identifier: MIT
#include "platform/dos/keyboard_dos.h"
#include "platform/dos/int21.h"

extern "C" {
// Set by the Ctrl-C handler, taken by the keyboard.
volatile uint8_t DosBreakSeen = 0;
// The first byte of the Ctrl-C handler, which is Ctrl-Break's too.
extern const byte DosBreakHandler[];
}

// INT 23h, called by DOS when it sees Ctrl-C, and INT 1Bh, called by the
// BIOS keyboard interrupt for Ctrl-Break. An IRET makes DOS go on with the
// program, and the BIOS with what it interrupted. DS may not be the program's own here, so the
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
constexpr uint8_t CTRL_BREAK_VECTOR = 0x1B;

// The Ctrl-Break vector before the program set its own.
uint16_t oldBreakOffset, oldBreakSegment;
bool breakHooked = false;

// INT 21h AH=25h with DS:DX = segment:offset, for a vector outside the data
// segment.
void SetVector(uint8_t vector, uint16_t segment, uint16_t offset) {
  uint16_t ax = uint16_t(0x2500 | vector);
  asm volatile("push %%ds\n\t"
               "mov %2, %%ds\n\t"
               "int $0x21\n\t"
               "pop %%ds"
               : "+a"(ax)
               : "d"(offset), "r"(segment)
               : "memory");
}

// INT 16h AH=01h, then AH=00h: a key typed at the keyboard, taken from the
// BIOS buffer, or false when none is waiting.
bool TakeTypedKey(uint16_t& key) {
  uint16_t ax = 0x0100;
  bool none;
  asm volatile("int $0x16" : "+a"(ax), "=@ccz"(none) : : "cc");
  if (none)
    return false;
  ax = 0x0000;
  asm volatile("int $0x16" : "+a"(ax) : : "cc");
  key = ax;
  return true;
}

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

  // Ctrl-Break goes to DOS's INT 1Bh handler, which DOS reports only at its
  // next check for Ctrl-C, and some never do: the program takes it itself.
  // INT 21h AX=351Bh: the vector in ES:BX; ES is the data segment again
  // after it.
  uint16_t ax = 0x3500 | CTRL_BREAK_VECTOR, offset, segment;
  asm volatile("push %%es\n\t"
               "int $0x21\n\t"
               "mov %%es, %1\n\t"
               "pop %%es"
               : "+a"(ax), "=r"(segment), "=b"(offset)
               :
               : "memory");
  oldBreakOffset = offset;
  oldBreakSegment = segment;
  regs = {};
  regs.ax = 0x2500 | CTRL_BREAK_VECTOR;
  regs.dx = Near(DosBreakHandler);
  Int21(regs);
  breakHooked = true;
}

TDosKeyboard::~TDosKeyboard() {
  DosRestoreBreak();
}

void DosRestoreBreak() {
  if (!breakHooked)
    return;
  SetVector(CTRL_BREAK_VECTOR, oldBreakSegment, oldBreakOffset);
  breakHooked = false;
}

bool TDosKeyboard::KeyWaiting() {
  if (!console) {
    // Standard input is meant for the prompts; the keyboard is still there
    // to stop the run. Other keys typed there are for nobody.
    uint16_t key;
    while (!DosBreakSeen && TakeTypedKey(key)) {
      byte ch = byte(key);
      if (ch == KEY_ESC || ch == CTRL_C || key == 0)
        DosBreakSeen = 1;
    }
    return DosBreakSeen != 0;
  }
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
