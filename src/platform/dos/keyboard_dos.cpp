// SPDX-License-Identifier: MIT
#include "platform/dos/keyboard_dos.h"
#include "platform/clock.h"
#include "platform/dos/int21.h"

extern "C" {
// Set by the Ctrl-C handler, taken by the keyboard.
volatile uint8_t DosBreakSeen = 0;
// The Ctrl-Break vector before the program's, and the address DOS went on
// at when the program ended before the program's (offset, segment).
uint16_t DosOldBreak[2], DosOldEnd[2];
// The first bytes of the handlers.
extern const byte DosBreakHandler[], DosEndHandler[];
}

// DS may be anything in these handlers, so they live in the data segment:
// each vector points at its handler there, and CS is then the data segment
// that holds the variables.
//
// INT 23h, called by DOS when it sees Ctrl-C, and INT 1Bh, called by the
// BIOS keyboard interrupt for Ctrl-Break. An IRET makes DOS go on with the
// program, and the BIOS with what it interrupted.
//
// The end address: DOS goes on there, with the parent's stack, whenever the
// program ends, also where DOS itself ends it (Abort at a critical error).
// The program's memory is free by then but still as it was. It puts the
// Ctrl-Break vector back straight into the vector table (at 0000:006Ch),
// with interrupts off, and goes on where DOS would have.
asm(".code16\n"
    ".pushsection .data.break, \"aw\"\n"
    ".globl DosBreakHandler\n"
    "DosBreakHandler:\n"
    "  movb $1, %cs:DosBreakSeen\n"
    "  iretw\n"
    ".globl DosEndHandler\n"
    "DosEndHandler:\n"
    "  pushfw\n"
    "  cli\n"
    "  pushw %ds\n"
    "  pushw %ax\n"
    "  xorw %ax, %ax\n"
    "  movw %ax, %ds\n"
    "  movw %cs:DosOldBreak, %ax\n"
    "  movw %ax, 0x6c\n"
    "  movw %cs:DosOldBreak+2, %ax\n"
    "  movw %ax, 0x6e\n"
    "  popw %ax\n"
    "  popw %ds\n"
    "  popfw\n"
    "  ljmpw *%cs:DosOldEnd\n"
    ".popsection\n"
    ".code16gcc\n");

namespace {

constexpr byte CTRL_C = 3;
constexpr uint8_t CTRL_BREAK_VECTOR = 0x1B;

// The end address lies in the program segment prefix, at 0Ah (offset,
// segment), where DOS keeps the parent's INT 22h.
constexpr uint16_t PSP_END_ADDRESS = 0x0A;

void PokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
  asm volatile("mov %0, %%fs\n\tmovw %1, %%fs:(%2)"
               :
               : "r"(segment), "r"(value), "b"(offset)
               : "memory");
}

// The data segment, which holds the handlers.
uint16_t DataSegment() {
  uint16_t ds;
  asm("mov %%ds, %0" : "=r"(ds));
  return ds;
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

// INT 16h AH=01h: the key waiting in the BIOS buffer, left there.
bool PeekTypedKey(uint16_t& key) {
  uint16_t ax = 0x0100;
  bool none;
  asm volatile("int $0x16" : "+a"(ax), "=@ccz"(none) : : "cc");
  key = ax;
  return !none;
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
  // DOS does not put that vector back, so the end address does, on every
  // way out. INT 21h AX=351Bh: the vector in ES:BX; ES is the data segment
  // again after it.
  uint16_t ax = 0x3500 | CTRL_BREAK_VECTOR, offset, segment;
  asm volatile("push %%es\n\t"
               "int $0x21\n\t"
               "mov %%es, %1\n\t"
               "pop %%es"
               : "+a"(ax), "=r"(segment), "=b"(offset)
               :
               : "memory");
  DosOldBreak[0] = offset;
  DosOldBreak[1] = segment;
  DosOldEnd[0] = PspWord(PSP_END_ADDRESS);
  DosOldEnd[1] = PspWord(PSP_END_ADDRESS + 2);
  // No interrupt looks at the end address: the two words need no care.
  PokeWord(DosPspSegment, PSP_END_ADDRESS, Near(DosEndHandler));
  PokeWord(DosPspSegment, PSP_END_ADDRESS + 2, DataSegment());
  regs = {};
  regs.ax = 0x2500 | CTRL_BREAK_VECTOR;
  regs.dx = Near(DosBreakHandler);
  Int21(regs);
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

TIdleEnd TDosKeyboard::Idle(unsigned ms) {
  uint32_t start = 0, now = 0;
  const bool clocked = ClockMs(start);
  for (;;) {
    if (TakeBreak())
      return IDLE_INTERRUPT;
    uint16_t key;
    if (PeekTypedKey(key)) {
      const byte ch = byte(key);
      if (ch == CTRL_C) {
        TakeTypedKey(key);
        return IDLE_INTERRUPT;
      }
      if (console)
        return IDLE_KEY; // ReadKey takes it through DOS
      TakeTypedKey(key);
      if (ch == KEY_ESC) {
        DosBreakSeen = 1; // which ReadKey gives as ESC, not taking standard input
        return IDLE_KEY;
      }
      continue;
    }
    if (!clocked || (ClockMs(now) && now - start >= ms))
      return IDLE_TIMEOUT;
    asm volatile("sti\n\thlt");
  }
}
