// SPDX-License-Identifier: MIT
#include "platform/clock.h"
#include "platform/dos/int21.h"

void ClockNow(TDateTime& now) {
  TDosRegs date = {};
  date.ax = 0x2A00; // CX year, DH month, DL day
  Int21(date);
  TDosRegs time = {};
  time.ax = 0x2C00; // CH hour, CL minute, DH second
  Int21(time);
  now = TDateTime{date.cx,          uint8_t(date.dx >> 8), uint8_t(date.dx), uint8_t(time.cx >> 8),
                  uint8_t(time.cx), uint8_t(time.dx >> 8)};
}
