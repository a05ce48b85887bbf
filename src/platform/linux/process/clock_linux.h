// SPDX-License-Identifier: MIT
// The system's monotonic clock, which no change of the date moves, and its
// time of day.
#ifndef VARNOK_PLATFORM_LINUX_PROCESS_CLOCK_LINUX_H
#define VARNOK_PLATFORM_LINUX_PROCESS_CLOCK_LINUX_H

#include "platform/clock.h"

class TMonotonicClock final : public TClock {
public:
  uint32_t Ms() override;
  bool Utc(char text[21]) override;
};

#endif
