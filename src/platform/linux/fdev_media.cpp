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

// An I/O error: the driver has given up after its own retries. Its view of
// the drive afterwards says what kind of failure it was, as far as it tells.
uint8_t FailureStatus(const TFailure& f) {
  if (f.kind != REQ_OPEN && f.error == EIO && f.stateKnown) {
    if (f.flags & FD_DISK_CHANGED) // the disk went away, or is another one
      return ST_TIMEOUT;
    if ((f.kind == REQ_WRITE || f.kind == REQ_FORMAT) && !(f.flags & FD_DISK_WRITABLE))
      return ST_WRITE_PROTECTED;
    if (f.fdcReset) // the controller stopped answering and awaits a reset
      return ST_CONTROLLER_FAILED;
    if (f.track < 0) // the driver lost the head position: seek or recalibrate failed
      return ST_SEEK_FAILED;
  }
  return ErrnoStatus(f.kind, f.error);
}

bool SameDrive(dev_t a, dev_t b) {
  if (a == b)
    return true;
  return major(a) == FLOPPY_MAJOR && major(b) == FLOPPY_MAJOR && FloppyUnit(a) == FloppyUnit(b);
}

} // namespace fdev
