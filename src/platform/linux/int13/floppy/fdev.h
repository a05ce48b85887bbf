// SPDX-License-Identifier: MIT
// The parts of the floppy drive backend that stand on their own: the floppy
// driver's parameter rows, the status byte of a failure, and telling two
// device numbers of one drive apart. MakeFloppyDevice (drive_backend.h) is
// the way in for everything else.
#ifndef VARNOK_PLATFORM_LINUX_INT13_FLOPPY_FDEV_H
#define VARNOK_PLATFORM_LINUX_INT13_FLOPPY_FDEV_H

#include "core/formats.h"
#include "platform/linux/int13/errno_status.h"
#include <linux/fd.h>
#include <stdint.h>
#include <sys/types.h>

namespace fdev {

// One row of the floppy driver's own parameter table for a format of the
// format table, in the drives that take it.
struct TMediaRow {
  const TFormatRow* format;
  const char* name;      // the driver's name of the format
  bool highDensityDrive; // the format in a 1.2 MB drive
  unsigned char spec1;   // the controller's step rate and head unload time
  unsigned drives;       // bit n: a drive of CMOS type n takes the format
};

// The row as the driver takes it: the format's geometry, gaps and data
// rate, as the drive of the row has them.
floppy_struct DriverParams(const TMediaRow& row);

// The row for `format` in a drive of CMOS type `cmos` (1 360 KB, 2 1.2 MB,
// 3 720 KB, 4 1.44 MB, 5 and 6 2.88 MB; anything else: unknown, any format
// goes), or null when that drive does not take that format.
const TMediaRow* MediaRow(const TFormatRow& format, int cmos);

// Whether the driver is to be given the layout of `row`, the run's format,
// in place of `detected`, the one it found on the disk. The driver finds a
// disk's format by reading the start of track 0 with each format of its
// drive type in turn: that tells the data rate, not how many sectors and
// tracks the disk has at that rate. A 1.68 MB disk reads as 1.44 MB there,
// a 320 KB one as 360 KB. A disk found at another rate is of another
// format, and the driver's finding stands.
bool RunLayoutWanted(const floppy_struct& detected, const TMediaRow& row);

// The row of a disk of `bytes` bytes, or null.
const TMediaRow* MediaRowBySize(unsigned long long bytes);

// A failed call and what the driver told about the drive right after it.
struct TFailure {
  TRequest kind;
  int error;               // errno of the call
  bool stateKnown = false; // the fields below were filled from the driver
  unsigned long flags = 0; // floppy_drive_struct.flags: FD_DISK_CHANGED, FD_DISK_WRITABLE
  int track = 0;           // where the driver thinks the head is; negative when lost
  bool fdcReset = false;   // the controller is due for a reset
};

// The BIOS diskette status byte for a failure: what the driver's view of
// the drive tells of an I/O error, else the errno as errno_status.h reads it.
uint8_t FailureStatus(const TFailure& failure);

// Two device numbers that stand for the same physical drive: equal, or two
// nodes of one floppy drive that differ only in the format they force
// (/dev/fd0 and /dev/fd0u1440).
bool SameDrive(dev_t a, dev_t b);

} // namespace fdev

#endif
