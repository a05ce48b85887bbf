// SPDX-License-Identifier: MIT
// The 16-bit programs keep no clock of their own: their records go without
// the time.
#include "platform/clock.h"

bool ClockMs(uint32_t&) {
  return false;
}

bool ClockUtc(char*) {
  return false;
}
