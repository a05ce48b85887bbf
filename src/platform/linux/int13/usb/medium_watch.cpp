// SPDX-License-Identifier: MIT
#include "platform/linux/int13/usb/medium_watch.h"
#include <fcntl.h>
#include <unistd.h>

namespace ufi {

namespace {

const unsigned READY_TIMEOUT_MS = 3000; // a drive spinning a disk up answers within this

} // namespace

bool LookOfReady(const TSgResult& ready, TLook& look) {
  if (ready.error != 0)
    return false;
  if (ready.Ok())
    look = TLook{true, false};
  else if (NoMedium(ready.sense))
    look = TLook{false, true};
  else if (ready.sense.key == 0x06 && ready.sense.asc == 0x28) // not ready to ready: medium changed
    look = TLook{true, true};
  else
    return false;
  return true;
}

bool TMediumWatch::Look(TLook& look) {
  return LookOfReady(SgCommand(fd, TestUnitReady(), DATA_NONE, nullptr, 0, READY_TIMEOUT_MS), look);
}

void TMediumWatch::Stop() {
  if (fd >= 0)
    close(fd);
  fd = -1;
}

// Opened without waiting for a medium, for reading: TEST UNIT READY is a
// command the kernel lets any reader send.
bool TMediumWatch::Watch() {
  Stop();
  fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 || !AnswersSgIo(fd)) {
    Stop();
    return false;
  }
  // A drive that does not tell at once is taken to hold the disk it had, so
  // that no disk is ever read twice for a hiccup.
  TLook look = {true, false};
  Look(look);
  watch.Begin(look);
  return true;
}

TDiskSense TMediumWatch::Sense() {
  TLook look;
  return fd >= 0 && Look(look) ? watch.Next(look) : SENSE_UNKNOWN;
}

} // namespace ufi
