// SPDX-License-Identifier: MIT
// A clock for work that is worth doing now and then rather than at every
// step, and for the records of a run: milliseconds from an arbitrary start,
// never going back, and the time of day. The count wraps after about 49
// days; the time between two readings is their difference in unsigned
// arithmetic.
#ifndef VARNOK_PLATFORM_CLOCK_H
#define VARNOK_PLATFORM_CLOCK_H

#include "platform/types.h"

class TClock {
public:
  virtual uint32_t Ms() = 0;
  // The present time in UTC as "YYYY-MM-DDThh:mm:ssZ"; false where unknown.
  virtual bool Utc(char text[21]) {
    (void)text;
    return false;
  }

protected:
  ~TClock() = default;
};

// Installs `clock` and returns the one it replaces. Apart from the other
// services: a program without one installs none.
TClock* InstallClock(TClock* clock);

// The installed clock; 0 always where none is installed, so that work
// spaced out by it waits for the end.
uint32_t ClockMs();
// The same, false where no clock is installed.
bool ClockMs(uint32_t& ms);
// The time of day of the installed clock, false where there is none.
bool ClockUtc(char text[21]);

// The local date and time, for the header of an image file.
struct TDateTime {
  uint16_t year; // four digits
  uint8_t month, day, hour, minute, second;
};

// Each platform has its own, defined where its services are, installed or
// not; one without a calendar gives a fixed moment.
void ClockNow(TDateTime& now);

#endif
