// SPDX-License-Identifier: MIT
#include "platform/linux/int13/drive_backend.h"
#include "platform/linux/int13/floppy/fdev.h"
#include "platform/linux/int13/mounts.h"
#include "unit/fakes.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/fd.h>
#include <memory>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace fdev;

TEST(FloppyDeviceStatus, EveryFailureMapsToTheClosestBiosStatus) {
  const unsigned long W = FD_DISK_WRITABLE, CHANGED = FD_DISK_CHANGED;
  struct TCase {
    TFailure failure;
    uint8_t status;
  } cases[] = {
      {{REQ_OPEN, ENXIO}, 0x80},  // empty drive
      {{REQ_OPEN, EACCES}, 0x80}, // no permission: reported, then like an empty drive
      {{REQ_OPEN, EISDIR}, 0x80}, // not a drive at all
      {{REQ_OPEN, EROFS}, 0x03},
      {{REQ_WRITE, EROFS}, 0x03},
      {{REQ_READ, ENODEV}, 0x80},
      {{REQ_READ, EBUSY}, 0x80},
      {{REQ_READ, EIO, true, W | CHANGED}, 0x80}, // disk pulled out during the call
      {{REQ_WRITE, EIO, true, 0}, 0x03},          // the driver found the disk write-protected
      {{REQ_FORMAT, EIO, true, 0}, 0x03},
      {{REQ_READ, EIO, true, 0}, 0x10},          // write protection is no reason for a read to fail
      {{REQ_READ, EIO, true, W, 0, true}, 0x20}, // controller awaiting a reset
      {{REQ_WRITE, EIO, true, W, -1}, 0x40},     // head position lost
      {{REQ_READ, EIO}, 0x10},                   // no details
      {{REQ_WRITE, EIO, true, W, 5}, 0x04},
      {{REQ_FORMAT, EIO, true, W, 5}, 0x20},
      {{REQ_RESET, EIO}, 0x05},
      {{REQ_SET_MEDIA, EIO}, 0x07},
      {{REQ_SET_MEDIA, EINVAL}, 0x01},
      {{REQ_FORMAT, ENOTTY}, 0x01},
      {{REQ_SET_MEDIA, EPERM}, 0x01},
      {{REQ_WRITE, EACCES}, 0x03}, // may read, may not write: protected for this user
      {{REQ_WRITE, ENOSPC}, 0x04},
      {{REQ_READ, ENOMEM}, 0xBB},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(FailureStatus(c.failure), c.status)
        << "kind " << c.failure.kind << ", " << strerror(c.failure.error) << ", flags "
        << c.failure.flags << ", track " << c.failure.track;
}

namespace {

// The row for a geometry, through the format table.
const TMediaRow* RowOf(int tracks, int sectors, int cmos) {
  const TFormatRow* format = FormatOfGeometry(tracks, sectors);
  return format ? MediaRow(*format, cmos) : nullptr;
}

} // namespace

TEST(FloppyDeviceMedia, EachDriveTypeTakesTheFormatsOfItsBios) {
  struct TCase {
    int code, cmos;
    const char* name; // null: refused
  } cases[] = {
      {360, 1, "d360"},   {360, 2, "h360"},   {360, 4, nullptr},  {720, 3, "D720"},
      {720, 4, "D720"},   {720, 2, "h720"},   {1200, 2, "h1200"}, {1200, 4, nullptr},
      {1440, 4, "H1440"}, {1440, 6, "H1440"}, {1440, 2, nullptr}, {2880, 4, nullptr},
      {2880, 5, "E2880"}, {2880, 0, "E2880"}, {160, 1, "d160"},   {180, 1, "d180"},
      {320, 1, "d320"},   {160, 4, nullptr},  {320, 2, nullptr},  {1680, 4, "H1680"},
      {1680, 5, "H1680"}, {1720, 4, "H1722"}, {1680, 3, nullptr}, {1720, 2, nullptr},
  };
  for (const TCase& c : cases) {
    const TFormatRow& format = *FormatOfCode(c.code);
    const TMediaRow* row = MediaRow(format, c.cmos);
    EXPECT_STREQ(row ? row->name : nullptr, c.name) << c.code << " KB in CMOS type " << c.cmos;
  }
  // A media type of no format, in a drive that takes any.
  EXPECT_EQ(RowOf(80, 22, 0), nullptr);
  EXPECT_EQ(RowOf(79, 18, 0), nullptr);
  const TFormatRow& f360 = *FormatOfCode(360);
  const TMediaRow* h360 = RowOf(f360.tracks, f360.sectors, 2);
  ASSERT_NE(h360, nullptr);
  EXPECT_EQ(DriverParams(*h360).stretch, 1u) << "40 tracks in an 80-track drive need double steps";
}

// What set media type sends is the driver's own row of the format for the
// drive (floppy_type in the kernel's drivers/block/floppy.c), byte for byte:
// the format's geometry, and the drive's steps, gaps and data rate.
TEST(FloppyDeviceMedia, ParametersAreTheDriversOwnRows) {
  struct TCase {
    int code, cmos;
    const char* name;
    unsigned stretch;
    unsigned char gap, rate, spec1, fmtGap;
  } cases[] = {
      {360, 1, "d360", 0, 0x2A, 0x02, 0xDF, 0x50},   {360, 2, "h360", 1, 0x23, 0x01, 0xDF, 0x50},
      {720, 3, "D720", 0, 0x2A, 0x02, 0xDF, 0x50},   {720, 2, "h720", 0, 0x23, 0x01, 0xDF, 0x50},
      {1200, 2, "h1200", 0, 0x1B, 0x00, 0xDF, 0x54}, {1440, 4, "H1440", 0, 0x1B, 0x00, 0xCF, 0x6C},
      {2880, 5, "E2880", 0, 0x1B, 0x43, 0xAF, 0x54}, {1680, 4, "H1680", 0, 0x1C, 0x00, 0xCF, 0x0C},
      {1720, 4, "H1722", 0, 0x25, 0x00, 0xDF, 0x0C},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TFormatRow& format = *FormatOfCode(c.code);
    const TMediaRow* row = MediaRow(format, c.cmos);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->name, c.name);
    const floppy_struct p = DriverParams(*row);
    EXPECT_EQ(p.size, DiskSectors(format));
    EXPECT_EQ(p.sect, format.sectors);
    EXPECT_EQ(p.head, format.sides);
    EXPECT_EQ(p.track, format.tracks);
    EXPECT_EQ(p.stretch, c.stretch);
    EXPECT_EQ(p.gap, c.gap);
    EXPECT_EQ(p.rate, c.rate);
    EXPECT_EQ(p.spec1, c.spec1);
    EXPECT_EQ(p.fmt_gap, c.fmtGap);
  }
}

TEST(FloppyDeviceMedia, EveryFormatHasARowFoundBySize) {
  for (const TFormatRow& format : FormatTable) {
    const TMediaRow* row = MediaRow(format, 0);
    ASSERT_NE(row, nullptr) << format.code;
    EXPECT_EQ(row->format, &format) << row->name;
    EXPECT_EQ(MediaRowBySize(DiskBytes(format)), row) << row->name;
  }
  const uint32_t bytes1440 = DiskBytes(*FormatOfCode(1440));
  EXPECT_EQ(MediaRowBySize(bytes1440 + 512), nullptr);
  EXPECT_EQ(MediaRowBySize(0x100000000ull + bytes1440), nullptr);
}

TEST(FloppyDeviceMount, NodesOfOneFloppyDriveAreTheSameDrive) {
  EXPECT_TRUE(SameDrive(makedev(2, 0), makedev(2, 28)));    // fd0, fd0u1440
  EXPECT_TRUE(SameDrive(makedev(2, 128), makedev(2, 132))); // fd4, fd4d360
  EXPECT_FALSE(SameDrive(makedev(2, 0), makedev(2, 1)));    // fd0, fd1
  EXPECT_FALSE(SameDrive(makedev(2, 0), makedev(2, 128)));  // fd0, fd4
  EXPECT_FALSE(SameDrive(makedev(8, 0), makedev(8, 4)));    // not floppy nodes
  EXPECT_TRUE(SameDrive(makedev(8, 0), makedev(8, 0)));
}

namespace {

bool FakeRdev(const char* path, dev_t* rdev) {
  if (strcmp(path, "/dev/fd0u1440") == 0)
    *rdev = makedev(2, 28);
  else if (strcmp(path, "/dev/fd1") == 0)
    *rdev = makedev(2, 1);
  else if (strcmp(path, "/dev/sda1") == 0)
    *rdev = makedev(8, 1);
  else
    return false;
  return true;
}

struct TTempFile {
  explicit TTempFile(const char* text) {
    strcpy(name, "/tmp/fdev_test_XXXXXX");
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text, strlen(text)), ssize_t(strlen(text)));
    close(fd);
  }
  ~TTempFile() { unlink(name); }
  char name[32];
};

} // namespace

TEST(FloppyDeviceMount, FindsTheMountOfTheDriveInAMountsTable) {
  TTempFile mounts("sysfs /sys sysfs rw 0 0\n"
                   "/dev/sda1 / ext4 rw 0 0\n"
                   "/dev/fd1 /media/b vfat rw 0 0\n"
                   "/dev/fd0u1440 /media/my\\040disk vfat rw 0 0\n");
  std::string device, mountPoint;
  ASSERT_TRUE(FindMount(mounts.name, makedev(2, 0), FakeRdev, &device, &mountPoint));
  EXPECT_EQ(device, "/dev/fd0u1440");
  EXPECT_EQ(mountPoint, "/media/my disk");
  ASSERT_TRUE(FindMount(mounts.name, makedev(2, 1), FakeRdev, &device, &mountPoint));
  EXPECT_EQ(mountPoint, "/media/b");
  EXPECT_FALSE(FindMount(mounts.name, makedev(2, 2), FakeRdev, &device, &mountPoint));
  EXPECT_FALSE(FindMount("/nonexistent/mounts", makedev(2, 0), FakeRdev, &device, &mountPoint));
}

TEST(FloppyDeviceBinding, AnUnusableBindingIsReportedOnceAndAnswersLikeAnEmptyDrive) {
  TFakePlatform platform;
  std::unique_ptr<TDriveBackend> drive(MakeFloppyDevice("/nonexistent/fd9", 'B'));
  TGeometry geometry;
  EXPECT_EQ(drive->Geometry(geometry), ST_TIMEOUT);
  EXPECT_EQ(drive->FormatGeometry(18, geometry), ST_TIMEOUT);
  drive->DiskMayHaveChanged();
  EXPECT_EQ(drive->Geometry(geometry), ST_TIMEOUT);
  EXPECT_EQ(drive->SetGeometry(*FormatOfCode(1440)), ST_TIMEOUT);
  EXPECT_EQ(platform.console.err, "Drive B: cannot open /nonexistent/fd9: No such file or "
                                  "directory\n");
}

// The driver's own finding on a new disk, against the run's format: kept
// when it is at another data rate, replaced by the run's layout when the
// driver's probe could not tell the two apart.
TEST(FloppyDeviceMedia, TheRunsLayoutReplacesOnlyAFindingOfTheSameRate) {
  struct TCase {
    int detected, cmos, run;
    bool wanted;
  } cases[] = {
      {1440, 4, 1440, false}, // found right
      {1440, 4, 1680, true},  // DMF reads as 1.44 MB at the start of track 0
      {1440, 5, 1720, true},  // so do 82 tracks
      {1440, 4, 720, false},  // a 1.44 MB disk is no 720 KB one
      {720, 4, 1440, false},  // nor the other way round
      {2880, 5, 1440, false},
      {360, 1, 320, true}, // 8 sectors read as 9 at the start of the track
      {360, 1, 180, true}, // one side of the same tracks
      {360, 2, 360, false},
      {360, 2, 720, true}, // 80 tracks at 300 kbit/s in a 1.2 MB drive, not 40 stretched
  };
  for (const TCase& c : cases) {
    const TMediaRow* found = MediaRow(*FormatOfCode(c.detected), c.cmos);
    const TMediaRow* run = MediaRow(*FormatOfCode(c.run), c.cmos);
    ASSERT_NE(found, nullptr) << c.detected;
    ASSERT_NE(run, nullptr) << c.run;
    EXPECT_EQ(RunLayoutWanted(DriverParams(*found), *run), c.wanted)
        << c.detected << " KB found, " << c.run << " KB run, CMOS type " << c.cmos;
  }
}
