// SPDX-License-Identifier: MIT
#include "platform/linux/process/clock_linux.h"
#include <time.h>

// Reads the monotonic clock for intervals and the system's time of day as UTC text or local
// fields.
uint32_t TMonotonicClock::Ms() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Wraps to 0 after 2^32 ms, about 49.7 days.
  return uint32_t(now.tv_sec) * 1000u + uint32_t(now.tv_nsec / 1000000);
}

bool TMonotonicClock::Utc(char text[21]) {
  const time_t now = time(nullptr);
  struct tm utc;
  // 20 characters and the NUL fill the 21 bytes; a five-digit year does not fit and gives false.
  return now != time_t(-1) && gmtime_r(&now, &utc) != nullptr &&
         strftime(text, 21, "%Y-%m-%dT%H:%M:%SZ", &utc) == 20;
}

void ClockNow(TDateTime& now) {
  time_t t = time(nullptr);
  tm local = {};
  localtime_r(&t, &local);
  // tm_year counts from 1900 and tm_mon from 0: 126 and 0 become 2026 and 1.
  now = TDateTime{uint16_t(local.tm_year + 1900), uint8_t(local.tm_mon + 1), uint8_t(local.tm_mday),
                  uint8_t(local.tm_hour),         uint8_t(local.tm_min),     uint8_t(local.tm_sec)};
}
