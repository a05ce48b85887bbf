// SPDX-License-Identifier: MIT
// The bare PC writes no files, so its moment is never seen: a fixed one
// spares the code of reading the real-time clock.
#include "platform/clock.h"

void ClockNow(TDateTime& now) {
  now = TDateTime{1980, 1, 1, 0, 0, 0};
}
