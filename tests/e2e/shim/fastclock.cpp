// SPDX-License-Identifier: MIT
// Preloaded into the program by the tests: its monotonic clock runs
// VARNOK_CLOCK_RATE times as fast as the system's, from the first reading
// on, so that what the program does every half minute happens many times in
// a run of a few milliseconds.
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <time.h>

extern "C" int clock_gettime(clockid_t clock, struct timespec* now) {
  using TClockGettime = int (*)(clockid_t, struct timespec*);
  static const TClockGettime real =
      reinterpret_cast<TClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
  static const int64_t rate = [] {
    const char* text = getenv("VARNOK_CLOCK_RATE");
    return text != nullptr && atoll(text) > 0 ? int64_t(atoll(text)) : int64_t(1);
  }();
  static int64_t start = -1;
  const int result = real(clock, now);
  if (result != 0 || clock != CLOCK_MONOTONIC)
    return result;
  const int64_t ns = int64_t(now->tv_sec) * 1000000000 + now->tv_nsec;
  if (start < 0)
    start = ns;
  const int64_t fast = start + (ns - start) * rate;
  now->tv_sec = time_t(fast / 1000000000);
  now->tv_nsec = long(fast % 1000000000);
  return 0;
}
