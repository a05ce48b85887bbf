// SPDX-License-Identifier: MIT
#include "diskops/bootblock.h"
#include "diskops/diskops.h"
#include "front/settings.h"
#include "unit/diskops_fixture.h"
#include <gtest/gtest.h>

namespace {

class DoWriteTest : public DiskOpsTest {
protected:
  void SetUp() override {
    DiskOpsTest::SetUp();
    for (int i = 0; i < 512; i++)
      BootBlock[i] = byte(0xB0 ^ i);
    image = PatternImage(80, 18, 9);
    fake->files.files["a.img"] = image;
    fake->files.files["b.img"] = image;
  }
  std::vector<byte> image;
};

TEST_F(DoWriteTest, WritesTheImageAndLeavesTheFileUnchanged) {
  EXPECT_TRUE(DoWrite("a.img"));
  EXPECT_EQ(fake->bios.disk, image);
  EXPECT_EQ(fake->files.files["a.img"], image);
  EXPECT_EQ(fake->console.err, "");
  EXPECT_EQ(fake->bios.Count(FN_WRITE), 160u);
}

TEST_F(DoWriteTest, LongerImageIsWrittenWithoutItsTail) {
  fake->files.files["a.img"].resize(image.size() + 1000, 0x11);
  EXPECT_TRUE(DoWrite("a.img"));
  EXPECT_EQ(fake->bios.disk, image);
}

TEST_F(DoWriteTest, ShortImageStopsAtTheFirstTrackSideItCannotFill) {
  fake->files.files["a.img"].resize(737280); // a 720 KB image under 1440
  EXPECT_FALSE(DoWrite("a.img"));
  EXPECT_EQ(fake->console.err, "Error while reading input file!\n");
  EXPECT_EQ(fake->bios.Count(FN_WRITE), 80u);
}

struct TBootCase {
  const char* name;
  bool boot, serial;
  byte imageByte38;
  bool notice;
};

TEST_F(DoWriteTest, BootSectorChangesFollowTheOptions) {
  const TBootCase cases[] = {
      {"-N, image marked 29h", false, true, 0x29, false},
      {"-N, image unmarked", false, true, 0x00, true},
      {"-B", true, false, 0x00, false},
      {"-B -N", true, true, 0x00, false},
  };
  for (const TBootCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake->console.err.clear();
    bBootSector = c.boot;
    bVSN = c.serial;
    lVSN = 0x12345678;
    std::vector<byte>& file = fake->files.files["a.img"];
    file = image;
    file[38] = c.imageByte38;
    const std::vector<byte> source = file;
    EXPECT_TRUE(DoWrite("a.img"));
    EXPECT_EQ(fake->files.files["a.img"], source);
    std::vector<byte> expected(source.begin(), source.begin() + 512);
    if (c.boot) {
      for (int i = 0; i < 512; i++)
        if (i < 11 || i >= 26)
          expected[i] = BootBlock[i];
    }
    if (c.serial && !c.notice) {
      expected[38] = 0x29;
      expected[39] = 0x78;
      expected[40] = 0x56;
      expected[41] = 0x34;
      expected[42] = 0x12;
    }
    EXPECT_EQ(std::vector<byte>(fake->bios.disk.begin(), fake->bios.disk.begin() + 512), expected);
    EXPECT_TRUE(std::equal(source.begin() + 512, source.end(), fake->bios.disk.begin() + 512));
    EXPECT_EQ(fake->console.err,
              c.notice ? "Um die Volume serial no. zu setzen, mu\xC3\x9F ich den Bootsektor neu "
                         "schreiben!\n"
                       : "");
    EXPECT_EQ(job.bVSN, c.serial && !c.notice);
  }
}

// Every format keeps the image's own parameter block; a single-sided one's
// boot sector says one head, where the template says two.
TEST_F(DoWriteTest, NewBootSectorKeepsTheGeometryOfEveryFormat) {
  bBootSector = true;
  for (const TFormatRow& row : FormatTable) {
    SCOPED_TRACE(row.code);
    nFormat = row.code;
    UseDisk(row.tracks, row.sectors, PatternImage(row.tracks, row.sectors, 1, row.sides),
            row.sides);
    std::vector<byte>& file = fake->files.files["a.img"];
    file = PatternImage(row.tracks, row.sectors, 2, row.sides);
    EXPECT_TRUE(DoWrite("a.img"));
    std::vector<byte> expected(BootBlock, BootBlock + 512);
    std::copy(file.begin() + 11, file.begin() + 26, expected.begin() + 11);
    if (row.sides == 1) {
      expected[26] = 1;
      expected[27] = 0;
    }
    EXPECT_EQ(std::vector<byte>(fake->bios.disk.begin(), fake->bios.disk.begin() + 512), expected);
    EXPECT_TRUE(std::equal(file.begin() + 512, file.end(), fake->bios.disk.begin() + 512));
  }
}

// A single-sided format's disk may be head 0 of a double-sided disk of its
// tracks and sectors; a double-sided format is no single-sided disk.
TEST_F(DoWriteTest, SingleSidedFormatGoesOntoHeadZeroOfATwoSidedDisk) {
  const TFormatRow& f180 = *FormatOfCode(180);
  nFormat = 180;
  UseDisk(40, 9, PatternImage(40, 9, 1), 2);
  fake->files.files["a.img"] = PatternImage(40, 9, 4, 1);
  EXPECT_TRUE(DoWrite("a.img"));
  EXPECT_EQ(fake->console.err, "");
  EXPECT_EQ(fake->bios.Count(FN_WRITE), DiskSides(f180));
  for (const TBiosCall& call : fake->bios.calls)
    EXPECT_EQ(call.dh, 0);

  nFormat = 360;
  UseDisk(40, 9, PatternImage(40, 9, 1, 1), 1);
  fake->files.files["a.img"] = PatternImage(40, 9, 4);
  fake->bios.calls.clear();
  EXPECT_FALSE(DoWrite("a.img"));
  EXPECT_EQ(fake->console.err, "Drive A: holds a 180 KB disk (40 tracks, 1 side, 9 sectors), not "
                               "one of 360 KB: nothing written\n");
  EXPECT_EQ(fake->bios.Count(FN_WRITE), 0u);
}

TEST_F(DoWriteTest, SerialNoticeSwitchesTheSerialOffForTheRestOfTheRun) {
  bVSN = true;
  lVSN = 0x12345678;
  fake->files.files["a.img"][38] = 0x00;
  fake->files.files["b.img"][38] = 0x29;
  TDiskJob& run = Job(); // one job for both disks, as one run has
  EXPECT_EQ(::DoWrite(run, "a.img"), OUTCOME_DONE);
  fake->console.err.clear();
  EXPECT_EQ(::DoWrite(run, "b.img"), OUTCOME_DONE);
  EXPECT_EQ(fake->console.err, "");
  EXPECT_EQ(fake->bios.disk, fake->files.files["b.img"]); // no serial written
}

TEST_F(DoWriteTest, FormatBeforeWriteUsesSetMediaInsteadOfTheProbe) {
  bFormat = true;
  EXPECT_TRUE(DoWrite("a.img"));
  ASSERT_GE(fake->bios.calls.size(), 3u);
  EXPECT_EQ(fake->bios.calls[0].ah, FN_SET_MEDIA);
  // Then format and write alternate, track side by track side.
  EXPECT_EQ(fake->bios.calls[1].ah, FN_FORMAT);
  EXPECT_EQ(fake->bios.calls[2].ah, FN_WRITE);
  EXPECT_EQ(fake->bios.Count(FN_FORMAT), 160u);
  EXPECT_EQ(fake->bios.Count(FN_READ), 0u);
  EXPECT_EQ(fake->bios.disk, image);
}

TEST_F(DoWriteTest, FailedFormatOfTrack0Side0WritesNothing) {
  bFormat = true;
  bBootSector = true;
  fake->bios.fault = [](const TRegs& r, size_t) { return uint8_t(r.ah == FN_FORMAT ? 0x03 : 0); };
  std::vector<byte> before = fake->bios.disk;
  EXPECT_FALSE(DoWrite("a.img"));
  EXPECT_EQ(fake->console.err, "Error formatting track 0, side 0.\n");
  EXPECT_EQ(fake->bios.Count(FN_FORMAT), 1u); // no retry here
  EXPECT_EQ(fake->bios.Count(FN_WRITE), 0u);
  EXPECT_EQ(fake->bios.disk, before);
}

TEST_F(DoWriteTest, WriteErrorNamesTheTrackSide) {
  fake->bios.writeProtected = true;
  EXPECT_FALSE(DoWrite("a.img"));
  EXPECT_EQ(fake->console.err, "Error writing side 0, track 0\n");
  EXPECT_EQ(fake->bios.Count(FN_WRITE), 1u);
}

TEST_F(DoWriteTest, MissingImageTouchesNoDrive) {
  EXPECT_FALSE(DoWrite("missing.img"));
  EXPECT_EQ(fake->console.err, "File missing.img does not exist!\n");
  EXPECT_TRUE(fake->bios.calls.empty());
}

} // namespace
