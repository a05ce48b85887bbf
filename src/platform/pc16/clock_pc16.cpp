// SPDX-License-Identifier: MIT
#include "platform/pc16/clock_pc16.h"

namespace {

constexpr uint32_t TicksPerDay = 0x1800B0;
constexpr uint32_t MsPerTick = 55; // 54.9, near enough for spacing out work

uint32_t BiosTicks() {
  uint32_t ticks;
  // One 32-bit read, which the tick interrupt cannot split.
  asm volatile("push %%es\n\t"
               "mov %w1, %%es\n\t"
               "mov %%es:0x6c, %0\n\t"
               "pop %%es"
               : "=r"(ticks)
               : "r"(uint16_t(0x40)));
  return ticks;
}

} // namespace

uint32_t TBiosTickClock::Ms() {
  const uint32_t ticks = BiosTicks();
  if (ticks < lastTicks)
    days++; // past midnight
  lastTicks = ticks;
  // Modulo 2^32, as the count is: differences stay right across the wrap.
  return (days * TicksPerDay + ticks) * MsPerTick;
}
