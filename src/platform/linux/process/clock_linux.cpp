// SPDX-License-Identifier: MIT
#include "platform/clock.h"
#include <time.h>

void ClockNow(TDateTime& now) {
  time_t t = time(nullptr);
  tm local = {};
  localtime_r(&t, &local);
  now = TDateTime{uint16_t(local.tm_year + 1900), uint8_t(local.tm_mon + 1), uint8_t(local.tm_mday),
                  uint8_t(local.tm_hour),         uint8_t(local.tm_min),     uint8_t(local.tm_sec)};
}
