// SPDX-License-Identifier: MIT
// A clock for work that is worth doing now and then rather than at every
// step: milliseconds from an arbitrary start, never going back. The count
// wraps after about 49 days; the time between two readings is their
// difference in unsigned arithmetic.
#ifndef VARNOK_PLATFORM_CLOCK_H
#define VARNOK_PLATFORM_CLOCK_H

#include "platform/types.h"

class TClock {
public:
  virtual uint32_t Ms() = 0;

protected:
  ~TClock() = default;
};

// Installs `clock` and returns the one it replaces. Apart from the other
// services: only the rescue reads it, and a program without one installs
// none.
TClock* InstallClock(TClock* clock);

// The installed clock; 0 always where none is installed, so that work
// spaced out by it waits for the end.
uint32_t ClockMs();

#endif
