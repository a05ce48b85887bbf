// SPDX-License-Identifier: MIT
// The platform layer of the Linux program: installs every service for the
// lifetime of the object and puts the terminal back as it was found.
#ifndef VARNOK_PLATFORM_LINUX_PROCESS_LINUX_PLATFORM_H
#define VARNOK_PLATFORM_LINUX_PROCESS_LINUX_PLATFORM_H

#include "platform/clock.h"
#include "platform/platform.h"

class TLinuxPlatform {
public:
  TLinuxPlatform();
  ~TLinuxPlatform();
  TLinuxPlatform(const TLinuxPlatform&) = delete;
  TLinuxPlatform& operator=(const TLinuxPlatform&) = delete;

private:
  TPlatform previous;
  TClock* previousClock;
};

#endif
