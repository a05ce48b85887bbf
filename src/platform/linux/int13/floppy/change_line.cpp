// SPDX-License-Identifier: MIT
#include "platform/linux/int13/floppy/change_line.h"
#include <fcntl.h>
#include <linux/fd.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

namespace fdev {

bool PlainPollTells(const TDriveState& before, const TDriveState& after, bool& lineActive) {
  if (before.track < 0) // the poll recalibrates whatever the line says
    return false;
  lineActive = (after.flags & FD_DISK_NEWCHANGE) != 0 || after.track != before.track;
  return !lineActive;
}

TLook LookAfterReset(const TDriveState& after, bool lineActive) {
  const bool present = (after.flags & FD_VERIFY) == 0;
  return TLook{present, lineActive || !present};
}

namespace {

long long NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

bool Poll(int fd, unsigned long request, TDriveState& state) {
  floppy_drive_struct s;
  if (ioctl(fd, request, &s) != 0)
    return false;
  state = TDriveState{s.flags, s.track};
  return true;
}

} // namespace

bool TChangeLine::Look(TLook& look) {
  TDriveState before, after;
  bool lineActive = false;
  bool ok = Poll(fd, FDGETDRVSTAT, before) && Poll(fd, FDPOLLDRVSTAT, after);
  const long long now = NowMs();
  if (ok && PlainPollTells(before, after, lineActive)) {
    look = TLook{true, false};
    foundEmpty = false;
  } else if (ok && foundEmpty && now - steppedAtMs < StepGapMs) {
    look = TLook{false, true}; // the line is still active: still empty, as far as is known
  } else if (ok) {
    ok = ioctl(fd, FDRESET, FD_RESET_ALWAYS) == 0 && Poll(fd, FDPOLLDRVSTAT, after);
    look = LookAfterReset(after, lineActive);
    foundEmpty = ok && !look.present;
    steppedAtMs = now;
  }
  return ok;
}

void TChangeLine::Stop() {
  if (fd >= 0)
    close(fd);
  fd = -1;
}

// Opened for requests alone (access mode 3), which the driver allows for a
// reset and needs no disk for.
bool TChangeLine::Watch() {
  Stop();
  fd = open(path.c_str(), O_ACCMODE | O_NONBLOCK | O_CLOEXEC);
  floppy_drive_params params;
  TLook look;
  if (fd < 0 || ioctl(fd, FDGETDRVPRM, &params) != 0 || (params.flags & FD_BROKEN_DCL) ||
      !Look(look)) {
    Stop();
    return false;
  }
  watch.Begin(look);
  return true;
}

TDiskSense TChangeLine::Sense() {
  TLook look;
  return fd >= 0 && Look(look) ? watch.Next(look) : SENSE_UNKNOWN;
}

} // namespace fdev
