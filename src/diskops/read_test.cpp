// SPDX-License-Identifier: MIT
#include "core/formats.h"
#include "diskops/diskops.h"
#include "front/settings.h"
#include "unit/diskops_fixture.h"
#include <gtest/gtest.h>

namespace {

TEST(GetParameter, GivesEachRowAndLeavesOtherCodesUntouched) {
  for (const TFormatRow& row : FormatTable) {
    int16_t tracks = 0, sectors = 0;
    EXPECT_TRUE(GetParameter(row.code, tracks, sectors)) << row.code;
    EXPECT_EQ(tracks, row.tracks);
    EXPECT_EQ(sectors, row.sectors);
  }
  for (int16_t code : {int16_t(1000), int16_t(-1), int16_t(0), int16_t(1441)}) {
    int16_t tracks = 7, sectors = 9;
    EXPECT_FALSE(GetParameter(code, tracks, sectors)) << code;
    EXPECT_EQ(tracks, 7);
    EXPECT_EQ(sectors, 9);
  }
}

using DoReadTest = DiskOpsTest;

TEST_F(DoReadTest, CopiesEveryFormatByteForByte) {
  for (const TFormatRow& row : FormatTable) {
    SCOPED_TRACE(row.code);
    UseDisk(row.tracks, row.sectors, PatternImage(row.tracks, row.sectors, 3, row.sides),
            row.sides);
    nFormat = row.code;
    fake->files.files.clear();
    fake->bios.calls.clear();
    EXPECT_TRUE(DoRead("a.img"));
    EXPECT_EQ(fake->files.files["a.img"], fake->bios.disk);
    EXPECT_EQ(fake->files.files["a.img"].size(), DiskBytes(row));
    // The probe read, then one read per track side: head 0 alone on a
    // single-sided disk.
    EXPECT_EQ(fake->bios.Count(FN_READ), 1u + DiskSides(row));
    for (const TBiosCall& call : fake->bios.calls)
      EXPECT_LT(call.dh, row.sides);
    EXPECT_EQ(fake->console.err, "");
  }
}

TEST_F(DoReadTest, ReadErrorOnSide1OfTrack5KeepsTheTrackSidesBeforeIt) {
  fake->bios.fault = FailRead(5, 1, 0x10);
  EXPECT_FALSE(DoRead("a.img"));
  EXPECT_EQ(fake->console.err, "Error reading side 1, track 5\n");
  EXPECT_EQ(fake->files.files["a.img"].size(), 11u * 18 * 512);
  EXPECT_EQ(LastRead().ch, 5); // nothing after the failed track side
}

TEST_F(DoReadTest, FailedProbeReadResetsSilentlyAndTheWalkDecides) {
  fake->bios.fault = [](const TRegs& r, size_t i) {
    return uint8_t(i == 0 && r.ah == FN_READ ? 0x80 : 0);
  };
  EXPECT_TRUE(DoRead("a.img"));
  ASSERT_GE(fake->bios.calls.size(), 2u);
  EXPECT_EQ(fake->bios.calls[1].ah, FN_RESET); // reset right after the probe
  EXPECT_EQ(fake->console.err, "");
  EXPECT_EQ(fake->files.files["a.img"], fake->bios.disk);
}

TEST_F(DoReadTest, EscDuringTheLastTrackSideStillWritesIt) {
  fake->keyboard.keys = {27};
  fake->keyboard.firstWaitingPoll = 159;
  EXPECT_FALSE(DoRead("a.img"));
  EXPECT_EQ(fake->console.err, "Aborting due to user intervention\n");
  EXPECT_EQ(fake->files.files["a.img"], fake->bios.disk);
}

TEST_F(DoReadTest, OtherKeysAreDroppedOnePerTrackSide) {
  // x, an arrow key (0 then 48h), then ESC: three polls take them in turn.
  fake->keyboard.keys = {'x', 0, 0x48, 27};
  fake->keyboard.firstWaitingPoll = 10;
  EXPECT_FALSE(DoRead("a.img"));
  EXPECT_EQ(fake->console.err, "Aborting due to user intervention\n");
  // Polls 10, 11 and 12 saw a key: the walk ended after track side 12.
  EXPECT_EQ(fake->files.files["a.img"].size(), 13u * 18 * 512);
}

struct TPromptCase {
  std::vector<byte> keys;
  const char* answer;
  bool overwritten;
};

TEST_F(DoReadTest, OverwritePromptAsksBeforeEmptyingAnExistingFile) {
  const TPromptCase cases[] = {
      {{'y'}, "Yes\n", true}, {{'Y'}, "Yes\n", true}, {{'n'}, "No\n", false},
      {{13}, "No\n", false},  {{27}, "No\n", false},  {{0, 0x48}, "No\n", false},
  };
  for (const TPromptCase& c : cases) {
    SCOPED_TRACE(c.answer);
    fake->files.files["a.img"] = {1, 2, 3};
    fake->bios.calls.clear();
    fake->console.err.clear();
    fake->keyboard.keys.assign(c.keys.begin(), c.keys.end());
    EXPECT_EQ(DoRead("a.img"), c.overwritten);
    EXPECT_EQ(fake->console.err,
              std::string("File a.img already exists. Shall I overwrite it? (y/N)") + c.answer);
    EXPECT_TRUE(fake->keyboard.keys.empty()); // both codes of the arrow key taken
    if (c.overwritten) {
      EXPECT_EQ(fake->files.files["a.img"], fake->bios.disk);
    } else {
      EXPECT_EQ(fake->files.files["a.img"], (std::vector<byte>{1, 2, 3}));
      EXPECT_TRUE(fake->bios.calls.empty());
    }
  }
}

TEST_F(DoReadTest, FileThatCannotBeCreatedIsReportedWithoutTouchingTheDrive) {
  fake->files.failCreate = true;
  EXPECT_FALSE(DoRead("dir/a.img"));
  EXPECT_EQ(fake->console.err, "Cannot create dir/a.img: Fake failure\n");
  EXPECT_TRUE(fake->bios.calls.empty());
}

TEST_F(DoReadTest, FullOutputMediumStopsTheWalk) {
  fake->files.writeFailsAt = 3 * 18 * 512 + 100;
  EXPECT_FALSE(DoRead("a.img"));
  EXPECT_EQ(fake->console.err, "Error while writing output file!\n");
  EXPECT_EQ(LastRead().ch, 1); // track 1 side 1 was the last one read
}

TEST_F(DoReadTest, NoRoomForTheTrackBufferTransfersNothing) {
  fake->heap.failAt = 0;
  EXPECT_FALSE(DoRead("a.img"));
  EXPECT_EQ(fake->console.err, "Not enough memory for the track buffer!\n");
  EXPECT_TRUE(fake->bios.calls.empty());
}

} // namespace
