// SPDX-License-Identifier: MIT
// What the watches for disk changes of real drives share: one look at the
// drive after another, each telling whether a disk is in it and whether
// the drive showed a change (its change line, a unit attention), turned
// into the answers of platform/bios.h. A drive shows a change once; the
// watch keeps it until the next watch begins.
#ifndef VARNOK_PLATFORM_LINUX_INT13_DISK_WATCH_H
#define VARNOK_PLATFORM_LINUX_INT13_DISK_WATCH_H

#include "platform/bios.h"

// What a look at the drive found.
struct TLook {
  bool present;    // a disk is in the drive
  bool changeSeen; // the drive showed that a disk left it or went in
};

class TDiskWatch {
public:
  void Begin(const TLook& look) {
    out = !look.present;
    changed = false;
  }
  TDiskSense Next(const TLook& look) {
    if (!look.present) {
      out = true; // whatever comes next is another disk
      return SENSE_EMPTY;
    }
    if (out || look.changeSeen)
      changed = true;
    return changed ? SENSE_CHANGED : SENSE_SAME;
  }

private:
  bool out = true;      // the drive was found empty since the watch began
  bool changed = false; // a change was seen
};

#endif
