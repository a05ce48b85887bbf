// SPDX-License-Identifier: MIT
// The BIOS timer tick as a clock, for the DOS and the bare-PC programs.
#ifndef VARNOK_PLATFORM_PC16_CLOCK_PC16_H
#define VARNOK_PLATFORM_PC16_CLOCK_PC16_H

#include "platform/clock.h"

// The count at 0040:006Ch, which INT 08h advances 18.2 times a second and
// sets back to 0 at midnight. It is read in place, not through INT 1Ah,
// whose answer would take the midnight flag away from DOS's date.
class TBiosTickClock final : public TClock {
public:
  uint32_t Ms() override;

private:
  uint32_t lastTicks = 0, days = 0;
};

#endif
