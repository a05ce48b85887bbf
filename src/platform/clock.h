// SPDX-License-Identifier: MIT
// The clock, for the records of a run: how long a disk took, and when.
#ifndef VARNOK_PLATFORM_CLOCK_H
#define VARNOK_PLATFORM_CLOCK_H

#include <stdint.h>

// Milliseconds since a fixed moment; false where there is no such clock.
bool ClockMs(uint32_t& ms);
// The present time in UTC as "YYYY-MM-DDThh:mm:ssZ"; false where unknown.
bool ClockUtc(char text[21]);

#endif
