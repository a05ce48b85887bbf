// SPDX-License-Identifier: MIT
// The watch for disk changes of a drive behind the Linux floppy driver,
// through the drive's disk-change line. The line goes active when the disk
// leaves the drive and stays so until the head steps with a disk in it; the
// driver reads it at every poll (FDPOLLDRVSTAT), but steps the head for it
// only from track 0. So a look at the drive is a poll, and, when the line is
// active after it, a controller reset followed by another poll: after the
// reset the driver recalibrates and seeks again, which clears the line if a
// disk is in the drive, and leaves FD_VERIFY set if none is. While the drive
// stays empty, the head steps for that at most every StepGapMs.
#ifndef VARNOK_PLATFORM_LINUX_INT13_FLOPPY_CHANGE_LINE_H
#define VARNOK_PLATFORM_LINUX_INT13_FLOPPY_CHANGE_LINE_H

#include "platform/bios.h"
#include "platform/linux/int13/disk_watch.h"
#include <string>

namespace fdev {

// The driver's state of the drive after a poll: floppy_drive_struct's
// flags and head position.
struct TDriveState {
  unsigned long flags;
  int track; // negative: the driver does not know
};

// Whether a plain poll, from `before` to `after`, settles the look. Only a
// line that stayed quiet does: no step was taken for it (the head is where
// it was) and the driver did not find it active at the end
// (FD_DISK_NEWCHANGE). `lineActive` is set when the line was seen active:
// a disk left the drive since the head last stepped with one in it.
bool PlainPollTells(const TDriveState& before, const TDriveState& after, bool& lineActive);

// The look from the poll after a controller reset, the line having been
// seen active by the poll before it or not.
TLook LookAfterReset(const TDriveState& after, bool lineActive);

// A drive found empty is stepped again for a disk after this many
// milliseconds at the earliest: often enough for a disk put in to be seen
// within a second, not so often that the head buzzes while nobody comes.
const unsigned StepGapMs = 600;

// The watch on the drive at the node `path`, through a descriptor of its
// own, held from the watch's beginning until Stop (the driver formats only
// through a drive opened once).
class TChangeLine {
public:
  explicit TChangeLine(const std::string& aPath) : path(aPath) {}
  ~TChangeLine() { Stop(); }
  TChangeLine(const TChangeLine&) = delete;
  TChangeLine& operator=(const TChangeLine&) = delete;

  // False for a drive whose line the driver does not trust
  // (FD_BROKEN_DCL), or that is no floppy driver's.
  bool Watch();
  TDiskSense Sense();
  void Stop();

private:
  bool Look(TLook& look);

  const std::string path;
  int fd = -1;
  TDiskWatch watch;
  bool foundEmpty = false;   // by the last look that stepped the head
  long long steppedAtMs = 0; // when it did, on the monotonic clock
};

} // namespace fdev

#endif
