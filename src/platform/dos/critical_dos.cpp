// SPDX-License-Identifier: MIT
#include "platform/dos/critical_dos.h"
#include "platform/dos/int21.h"

extern "C" {
// DI of the last critical error: its code in the low byte; FFFFh for none.
volatile uint16_t DosCriticalDi = 0xFFFF;
extern const uint8_t DosCriticalHandler[];
}

// DS may be anything here, so the handler lives in the data segment, as the
// Ctrl-C handler does. Fail (AL=3) makes the DOS call fail with 53h; where
// DOS allows no fail (AH bit 3 clear), it ends the program instead, as it
// would have after Abort.
asm(".code16\n"
    ".pushsection .data.critical, \"aw\"\n"
    ".globl DosCriticalHandler\n"
    "DosCriticalHandler:\n"
    "  movw %di, %cs:DosCriticalDi\n"
    "  movb $3, %al\n"
    "  iretw\n"
    ".popsection\n"
    ".code16gcc\n");

namespace {

constexpr uint8_t CRITICAL_ERROR_VECTOR = 0x24;

// The critical error codes (DI) run from 00h, write-protected, to 0Fh,
// invalid disk change; DOS's error codes for them from 13h on.
constexpr uint16_t LAST_CRITICAL = 0x0F;
constexpr uint16_t FIRST_DOS_CODE = 0x13;
constexpr uint16_t FAIL_ON_INT24 = 0x53;

} // namespace

void InstallCriticalHandler() {
  // INT 21h AX=2524h: set the critical error vector to DS:DX.
  TDosRegs regs = {};
  regs.ax = 0x2500 | CRITICAL_ERROR_VECTOR;
  regs.dx = Near(DosCriticalHandler);
  Int21(regs);
}

uint16_t CriticalErrorCode() {
  const uint16_t code = DosCriticalDi & 0xFF;
  return DosCriticalDi != 0xFFFF && code <= LAST_CRITICAL ? uint16_t(FIRST_DOS_CODE + code)
                                                          : FAIL_ON_INT24;
}
