// SPDX-License-Identifier: MIT
// The floppy driver's parameter rows of the formats, the status byte
// of a failure of the driver, and the device numbers of its drives.
#include "platform/bios.h"
#include "platform/linux/int13/floppy/fdev.h"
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
// second row for the 1.2 MB drive (`highDensityDrive`); spec1, the step
// rate and head unload time, is the driver's for each.
const TMediaRow MediaRows[] = {
    // format name  1.2 MB drive  spec1  drives
    {F360, "d360", false, 0xDF, ALL_DRIVES | DRIVE_360},
    {F360, "h360", true, 0xDF, DRIVE_1200},
    {F720, "D720", false, 0xDF, ALL_DRIVES | DRIVE_720 | DRIVE_1440 | DRIVE_2880},
    {F720, "h720", true, 0xDF, DRIVE_1200},
    {F1200, "h1200", false, 0xDF, ALL_DRIVES | DRIVE_1200},
    {F1440, "H1440", false, 0xCF, ALL_DRIVES | DRIVE_1440 | DRIVE_2880},
    {F2880, "E2880", false, 0xAF, ALL_DRIVES | DRIVE_2880},
    {FormatOfCode(160), "d160", false, 0xDF, ALL_DRIVES | DRIVE_360},
    {FormatOfCode(180), "d180", false, 0xDF, ALL_DRIVES | DRIVE_360},
    {FormatOfCode(320), "d320", false, 0xDF, ALL_DRIVES | DRIVE_360},
    {FormatOfCode(1680), "H1680", false, 0xCF, ALL_DRIVES | DRIVE_1440 | DRIVE_2880},
    {FormatOfCode(1720), "H1722", false, 0xDF, ALL_DRIVES | DRIVE_1440 | DRIVE_2880},
};

// A 1.2 MB drive spins at 360 rpm rather than 300, so a format of 250
// kbit/s passes under its head at 300 kbit/s, with a shorter gap between
// sectors; it has 80 tracks, and steps twice per track of a 40-track format.
const unsigned HIGH_DENSITY_DRIVE_RATE = 300;
const unsigned char HIGH_DENSITY_DRIVE_GAP = 0x23;
const unsigned HIGH_DENSITY_DRIVE_TRACKS = 80;

// The controller's code of a data rate in kbit/s; 1 Mbit/s is recorded
// perpendicularly.
unsigned char RateCode(unsigned kbits) {
  switch (kbits) {
  case 500:
    return 0x00;
  case 300:
    return 0x01;
  case 250:
    return 0x02;
  default: // 1000
    return 0x03 | FD_PERP;
  }
}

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

floppy_struct DriverParams(const TMediaRow& row) {
  const TFormatRow& format = *row.format;
  floppy_struct p = {};
  p.size = DiskSectors(format);
  p.sect = format.sectors;
  p.head = format.sides;
  p.track = format.tracks;
  p.spec1 = row.spec1;
  p.fmt_gap = format.formatGap;
  if (row.highDensityDrive) {
    p.stretch = unsigned(format.tracks) * 2 <= HIGH_DENSITY_DRIVE_TRACKS ? FD_STRETCH : 0;
    p.gap = HIGH_DENSITY_DRIVE_GAP;
    p.rate = RateCode(HIGH_DENSITY_DRIVE_RATE);
  } else {
    p.gap = format.gap;
    p.rate = RateCode(format.rate);
  }
  return p;
}

bool RunLayoutWanted(const floppy_struct& detected, const TMediaRow& row) {
  const floppy_struct p = DriverParams(row);
  const unsigned RATE = 0x03; // the rate code without the recording mode
  if ((detected.rate & RATE) != (p.rate & RATE))
    return false;
  return detected.sect != p.sect || detected.head != p.head || detected.track != p.track ||
         detected.stretch != p.stretch;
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
