// SPDX-License-Identifier: MIT
// The watch for disk changes of a USB floppy drive: TEST UNIT READY, sent
// through SG_IO a few times a second. The drive answers "medium not
// present" (02h/3Ah) while it is empty, then a unit attention ("medium may
// have changed", 06h/28h) once for the disk put in, then good status.
//
// The looks go through a descriptor held for the whole watch: every opening
// of the block device makes the kernel ask the drive itself, and its own
// TEST UNIT READY would take the unit attention first.
#ifndef VARNOK_PLATFORM_LINUX_INT13_USB_MEDIUM_WATCH_H
#define VARNOK_PLATFORM_LINUX_INT13_USB_MEDIUM_WATCH_H

#include "platform/linux/int13/disk_watch.h"
#include "platform/linux/int13/usb/sg_io.h"
#include <string>

namespace ufi {

// The look that the drive's answer to TEST UNIT READY gives, or false for
// an answer that tells neither (a drive becoming ready, a failed
// transport).
bool LookOfReady(const TSgResult& ready, TLook& look);

class TMediumWatch {
public:
  explicit TMediumWatch(const std::string& aPath) : path(aPath) {}
  ~TMediumWatch() { Stop(); }
  TMediumWatch(const TMediumWatch&) = delete;
  TMediumWatch& operator=(const TMediumWatch&) = delete;

  // False when the drive takes no command through SG_IO.
  bool Watch();
  TDiskSense Sense();
  void Stop();

private:
  bool Look(TLook& look);

  const std::string path;
  int fd = -1;
  TDiskWatch watch;
};

} // namespace ufi

#endif
