// SPDX-License-Identifier: MIT
#include "diskops/diskops.h"
#include "front/settings.h"
#include "unit/diskops_fixture.h"
#include <gtest/gtest.h>

namespace {

class DoVerifyTest : public DiskOpsTest {
protected:
  void SetUp() override {
    DiskOpsTest::SetUp();
    fake->files.files["a.img"] = fake->bios.disk;
  }
  std::vector<byte>& Image() { return fake->files.files["a.img"]; }
  size_t At(int track, int side, int sector, int byteInSector) const {
    return fake->bios.Offset(track, side, sector) + size_t(byteInSector);
  }
};

TEST_F(DoVerifyTest, IdenticalDiskPrintsNothing) {
  std::vector<byte> before = Image();
  EXPECT_TRUE(DoVerify("a.img"));
  EXPECT_EQ(fake->console.out, "");
  EXPECT_EQ(fake->console.err, "");
  EXPECT_EQ(Image(), before);
}

TEST_F(DoVerifyTest, DiskDifferingEverywhereGivesOneLinePerSectorAndSucceeds) {
  for (byte& b : fake->bios.disk)
    b ^= 0x01;
  EXPECT_TRUE(DoVerify("a.img"));
  size_t lines = 0;
  for (char c : fake->console.out)
    lines += c == '\n';
  EXPECT_EQ(lines, 2880u);
  EXPECT_EQ(fake->console.out.substr(0, 33), "Track 0, sector 1 is different!\nT");
}

TEST_F(DoVerifyTest, DifferencesAreReportedPerSectorInWalkOrder) {
  const struct {
    const char* name;
    std::vector<size_t> changed;
    const char* report;
  } cases[] = {
      {"last byte of the disk", {At(79, 1, 18, 511)}, "Track 79, sector 18 is different!\n"},
      {"sector 3 of both sides of track 7",
       {At(7, 1, 3, 0), At(7, 0, 3, 100)},
       "Track 7, sector 3 is different!\nTrack 7, sector 3 is different!\n"},
      {"many bytes of one sector",
       {At(2, 0, 5, 0), At(2, 0, 5, 1), At(2, 0, 5, 511)},
       "Track 2, sector 5 is different!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake->console.out.clear();
    std::vector<byte> disk = fake->bios.disk;
    for (size_t at : c.changed)
      fake->bios.disk[at] ^= 0xFF;
    EXPECT_TRUE(DoVerify("a.img"));
    EXPECT_EQ(fake->console.out, c.report);
    fake->bios.disk = disk;
  }
}

TEST_F(DoVerifyTest, LongerImageIsComparedWithoutItsTail) {
  Image().resize(Image().size() + 4096, 0x55);
  EXPECT_TRUE(DoVerify("a.img"));
  EXPECT_EQ(fake->console.out, "");
}

TEST_F(DoVerifyTest, ShortImageStopsWithoutComparingTheUnreadTrackSide) {
  Image().resize(Image().size() / 2 + 512); // ends inside track 40 side 0
  EXPECT_FALSE(DoVerify("a.img"));
  EXPECT_EQ(fake->console.err, "Error while reading input file!\n");
  EXPECT_EQ(fake->console.out, "");
  EXPECT_EQ(LastRead().ch, 39); // the disk is not read for track 40
}

TEST_F(DoVerifyTest, DiskReadErrorStopsWithoutComparingThatTrackSide) {
  // A 720 KB disk compared under 1440: track 0 side 0 cannot be read.
  fake->bios.fault = FailRead(0, 0, 0x04);
  EXPECT_FALSE(DoVerify("a.img"));
  EXPECT_EQ(fake->console.err, "Error reading side 0, track 0\n");
  EXPECT_EQ(fake->console.out, "");
}

TEST_F(DoVerifyTest, MissingImageTouchesNoDrive) {
  EXPECT_FALSE(DoVerify("missing.img"));
  EXPECT_EQ(fake->console.err, "File missing.img does not exist!\n");
  EXPECT_TRUE(fake->bios.calls.empty());
}

TEST_F(DoVerifyTest, NoRoomForTheSecondBufferTransfersNothing) {
  fake->heap.failAt = 1;
  EXPECT_FALSE(DoVerify("a.img"));
  EXPECT_EQ(fake->console.err, "Not enough memory for the track buffer!\n");
  EXPECT_TRUE(fake->bios.calls.empty());
}

TEST_F(DoVerifyTest, EscStopsAfterTheTrackSideUnderWay) {
  fake->keyboard.keys = {27};
  fake->keyboard.firstWaitingPoll = 4;
  fake->bios.disk[At(2, 0, 1, 0)] ^= 1; // track side 4: still compared
  fake->bios.disk[At(2, 1, 1, 0)] ^= 1; // track side 5: never reached
  EXPECT_FALSE(DoVerify("a.img"));
  EXPECT_EQ(fake->console.out, "Track 2, sector 1 is different!\n");
  EXPECT_EQ(fake->console.err, "Aborting due to user intervention\n");
}

} // namespace
