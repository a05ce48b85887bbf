// SPDX-License-Identifier: MIT
// The local date and time, for the header of an image file.
#ifndef VARNOK_PLATFORM_CLOCK_H
#define VARNOK_PLATFORM_CLOCK_H

#include <stdint.h>

struct TDateTime {
  uint16_t year; // four digits
  uint8_t month, day, hour, minute, second;
};

// Each platform has its own; one without a clock gives a fixed moment.
void ClockNow(TDateTime& now);

#endif
