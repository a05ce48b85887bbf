// SPDX-License-Identifier: MIT
#include "platform/clock.h"
#include <ctime>

bool ClockMs(uint32_t& ms) {
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
    return false;
  ms = uint32_t(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000);
  return true;
}

bool ClockUtc(char text[21]) {
  const time_t now = time(nullptr);
  struct tm utc;
  return now != time_t(-1) && gmtime_r(&now, &utc) != nullptr &&
         strftime(text, 21, "%Y-%m-%dT%H:%M:%SZ", &utc) == 20;
}
