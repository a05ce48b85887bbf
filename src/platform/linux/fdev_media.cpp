// SPDX-License-Identifier: MIT
// The floppy driver's parameter rows of the five formats, the status byte
// of a failure of the driver, and the device numbers of its drives.
#include "platform/bios.h"
#include "platform/linux/fdev.h"
#include <cerrno>
#include <linux/fd.h>
#include <sys/sysmacros.h>

namespace fdev {

namespace {

const unsigned ALL_DRIVES = 1u << 0; // CMOS type 0: the drive type is not known

const unsigned DRIVE_360 = 1u << 1, DRIVE_1200 = 1u << 2, DRIVE_720 = 1u << 3, DRIVE_1440 = 1u << 4,
               DRIVE_2880 = 1u << 5 | 1u << 6;

constexpr const TFormatRow* F360 = FormatOfCode(360);
constexpr const TFormatRow* F720 = FormatOfCode(720);
constexpr const TFormatRow* F1200 = FormatOfCode(1200);
constexpr const TFormatRow* F1440 = FormatOfCode(1440);
constexpr const TFormatRow* F2880 = FormatOfCode(2880);

// The five PC formats in the floppy driver's own parameter table, with the
// drive types whose set-media service takes each. 360 KB and 720 KB have a
// second row for the 1.2 MB drive, which spins at 360 rpm and so needs
// 300 kbit/s, and steps twice per track for 40 tracks.
const TMediaRow MediaRows[] = {
    // format name  stretch gap rate  spec1 fmt_gap  drives
    {F360, "d360", 0, 0x2A, 0x02, 0xDF, 0x50, ALL_DRIVES | DRIVE_360},
    {F360, "h360", 1, 0x23, 0x01, 0xDF, 0x50, DRIVE_1200},
    {F720, "D720", 0, 0x2A, 0x02, 0xDF, 0x50, ALL_DRIVES | DRIVE_720 | DRIVE_1440 | DRIVE_2880},
    {F720, "h720", 0, 0x23, 0x01, 0xDF, 0x50, DRIVE_1200},
    {F1200, "h1200", 0, 0x1B, 0x00, 0xDF, 0x54, ALL_DRIVES | DRIVE_1200},
    {F1440, "H1440", 0, 0x1B, 0x00, 0xCF, 0x6C, ALL_DRIVES | DRIVE_1440 | DRIVE_2880},
    // rate 0x43: 1 Mbit/s with perpendicular recording
    {F2880, "E2880", 0, 0x1B, 0x43, 0xAF, 0x54, ALL_DRIVES | DRIVE_2880},
};

const unsigned FLOPPY_MAJOR = 2; // block major number of the floppy driver

unsigned FloppyUnit(dev_t device) {
  unsigned m = minor(device);
  return (m & 3) | ((m & 0x80) >> 5); // units 0-3 in the low bits, 4-7 with bit 7
}

} // namespace

const TMediaRow* MediaRow(const TFormatRow& format, int cmos) {
  const unsigned drive = cmos >= 1 && cmos <= 6 ? 1u << cmos : ALL_DRIVES;
  for (const TMediaRow& row : MediaRows)
    if (row.format == &format && (row.drives & drive))
      return &row;
  return nullptr;
}

const TMediaRow* MediaRowBySize(unsigned long long bytes) {
  const TFormatRow* format = bytes <= 0xFFFFFFFFull ? FormatOfSize(uint32_t(bytes)) : nullptr;
  for (const TMediaRow& row : MediaRows)
    if (row.format == format)
      return &row;
  return nullptr;
}

uint8_t FailureStatus(const TFailure& f) {
  // A drive that cannot be opened is, to the program, a drive without a
  // disk; only a write-protected disk says more.
  if (f.kind == REQ_OPEN)
    return f.error == EROFS ? ST_WRITE_PROTECTED : ST_TIMEOUT;
  switch (f.error) {
  case ENXIO:     // the driver's answer for an empty drive
  case ENOMEDIUM: // and other drivers'
  case ENODEV:    // no such drive
  case ENOENT:    // no such device node
  case EBUSY:     // held by another program
  case ETIMEDOUT:
    return ST_TIMEOUT;
  case EROFS:
    return ST_WRITE_PROTECTED;
  case EACCES: // the user may read the disk but not change it: protected, for this user
  case EPERM:
    return f.kind == REQ_WRITE || f.kind == REQ_FORMAT ? ST_WRITE_PROTECTED : ST_BAD_COMMAND;
  case EINVAL:     // parameters the driver does not take
  case ENOTTY:     // not a floppy driver device
  case EOPNOTSUPP: // a request this driver lacks
    return ST_BAD_COMMAND;
  case ENOSPC: // past the end of the device
    return ST_SECTOR_NOT_FOUND;
  case EIO:
    break;
  default:
    return ST_UNDEFINED;
  }
  // An I/O error: the driver has given up after its own retries. Its view
  // of the drive afterwards says what kind of failure it was, as far as it
  // tells.
  if (f.stateKnown) {
    if (f.flags & FD_DISK_CHANGED) // the disk went away, or is another one
      return ST_TIMEOUT;
    if ((f.kind == REQ_WRITE || f.kind == REQ_FORMAT) && !(f.flags & FD_DISK_WRITABLE))
      return ST_WRITE_PROTECTED;
    if (f.fdcReset) // the controller stopped answering and awaits a reset
      return ST_CONTROLLER_FAILED;
    if (f.track < 0) // the driver lost the head position: seek or recalibrate failed
      return ST_SEEK_FAILED;
  }
  switch (f.kind) {
  case REQ_OPEN:
    break;
  case REQ_READ: // a present disk that cannot be read: bad data or sector IDs
    return ST_BAD_CRC;
  case REQ_WRITE: // a write finds the sector IDs first: those it could not find
    return ST_SECTOR_NOT_FOUND;
  case REQ_FORMAT: // formatting needs nothing from the disk: the controller failed
    return ST_CONTROLLER_FAILED;
  case REQ_RESET:
    return ST_RESET_FAILED;
  case REQ_SET_MEDIA:
    return ST_INIT_FAILED;
  }
  return ST_UNDEFINED;
}

bool SameDrive(dev_t a, dev_t b) {
  if (a == b)
    return true;
  return major(a) == FLOPPY_MAJOR && major(b) == FLOPPY_MAJOR && FloppyUnit(a) == FloppyUnit(b);
}

} // namespace fdev
