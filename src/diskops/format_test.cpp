// SPDX-License-Identifier: MIT
#include "diskops/diskops.h"
#include "front/settings.h"
#include "unit/diskops_fixture.h"
#include <gtest/gtest.h>

namespace {

using DoFormatTest = DiskOpsTest;

// Fails format or write calls on the listed track sides, each `times` times.
std::function<uint8_t(const TRegs&, size_t)> FailSides(std::vector<std::pair<int, int>> sides,
                                                       int times) {
  auto left = std::make_shared<std::map<std::pair<int, int>, int>>();
  for (auto s : sides)
    (*left)[s] = times;
  return [=](const TRegs& r, size_t) {
    if (r.ah != FN_FORMAT && r.ah != FN_WRITE)
      return uint8_t(0);
    auto it = left->find({r.ch, r.dh});
    if (it == left->end() || it->second == 0)
      return uint8_t(0);
    it->second--;
    return uint8_t(0x04);
  };
}

TEST_F(DoFormatTest, FormatsFromTrack79Side1DownToTrack0Side0) {
  EXPECT_TRUE(DoFormat(true));
  EXPECT_EQ(fake->console.err, "");
  ASSERT_EQ(fake->bios.calls.size(), 161u);
  EXPECT_EQ(fake->bios.calls[0].ah, FN_SET_MEDIA);
  EXPECT_EQ(fake->bios.calls[0].ch, 79);
  EXPECT_EQ(fake->bios.calls[0].cl, 18);
  size_t i = 1;
  for (int track = 79; track >= 0; track--) {
    for (int head = 1; head >= 0; head--, i++) {
      const TBiosCall& c = fake->bios.calls[i];
      ASSERT_EQ(c.ah, FN_FORMAT);
      ASSERT_EQ(c.ch, track);
      ASSERT_EQ(c.dh, head);
      ASSERT_EQ(c.al, 18);
      ASSERT_EQ(c.entries.size(), 72u);
      for (int k = 0; k < 18; k++) {
        ASSERT_EQ(c.entries[4 * k], track);
        ASSERT_EQ(c.entries[4 * k + 1], head);
        ASSERT_EQ(c.entries[4 * k + 2], k + 1);
        ASSERT_EQ(c.entries[4 * k + 3], 2);
      }
    }
  }
}

// A drive that refuses the media type (0Ch) cannot format the format: one
// line, and no track side is touched. A BIOS that lacks the service (01h,
// SeaBIOS) or a drive without a disk (80h) leaves it to the format calls,
// and clearing needs no media type.
// A drive that lists the formats it lays down names them in the same line.
TEST_F(DoFormatTest, ARefusalNamesTheFormatsTheDriveLists) {
  struct TCase {
    std::vector<int> listed;
    const char* tail;
  } cases[] = {
      {{1440}, "; it formats 1440 KB disks"},
      {{720, 1440}, "; it formats 720 KB and 1440 KB disks"},
      {{720, 1200, 1440}, "; it formats 720 KB, 1200 KB and 1440 KB disks"},
  };
  for (const TCase& c : cases) {
    nFormat = 1680;
    UseDisk(80, 21, PatternImage(80, 21, 4));
    fake->bios.listedFormats = c.listed;
    fake->console.err.clear();
    fake->bios.fault = [](const TRegs& r, size_t) {
      return uint8_t(r.ah == FN_SET_MEDIA ? 0x0C : 0);
    };
    EXPECT_EQ(::DoFormat(Job(), true), OUTCOME_REFUSED);
    EXPECT_EQ(fake->console.err, std::string("Drive A: cannot format 1680 KB disks (80 tracks of "
                                             "21 sectors): the drive refuses that media type") +
                                     c.tail + "\n");
    EXPECT_EQ(fake->bios.Count(FN_FORMAT), 0u);
  }
  fake->bios.listedFormats.clear();
}

TEST_F(DoFormatTest, ARefusedMediaTypeFormatsNothing) {
  const std::string refused = "Drive A: cannot format 1680 KB disks (80 tracks of 21 sectors): "
                              "the drive refuses that media type\n";
  struct TCase {
    uint8_t status;
    bool format, write; // -F, or -w -F; else -C
    TOutcome outcome;
    std::string err;
    size_t formats, writes;
  } cases[] = {
      {0x0C, true, false, OUTCOME_REFUSED, refused, 0, 0},
      {0x0C, false, true, OUTCOME_REFUSED, refused, 0, 0},
      {0x0C, false, false, OUTCOME_DONE, "", 0, 160},
      {0x01, true, false, OUTCOME_DONE, "", 160, 0},
      {0x01, false, true, OUTCOME_DONE, "", 160, 160},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.status)
                                    << (c.write    ? " -w -F"
                                        : c.format ? " -F"
                                                   : " -C"));
    nFormat = 1680;
    bFormat = c.write;
    UseDisk(80, 21, PatternImage(80, 21, 4));
    const std::vector<byte> before = fake->bios.disk;
    fake->files.files["a.img"] = PatternImage(80, 21, 5);
    fake->bios.calls.clear();
    fake->console.err.clear();
    const uint8_t status = c.status;
    fake->bios.fault = [status](const TRegs& r, size_t) {
      return uint8_t(r.ah == FN_SET_MEDIA ? status : 0);
    };
    TOutcome outcome = c.write ? ::DoWrite(Job(), "a.img") : ::DoFormat(Job(), c.format);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(fake->console.err, c.err);
    EXPECT_EQ(fake->bios.Count(FN_FORMAT), c.formats);
    EXPECT_EQ(fake->bios.Count(FN_WRITE), c.writes);
    if (c.outcome == OUTCOME_REFUSED) {
      EXPECT_EQ(fake->bios.disk, before);
    }
  }
}

TEST_F(DoFormatTest, ClearingFillsEverySectorWithF6) {
  EXPECT_TRUE(DoFormat(false));
  EXPECT_EQ(fake->bios.Count(FN_WRITE), 160u);
  EXPECT_EQ(fake->bios.Count(FN_FORMAT), 0u);
  EXPECT_EQ(fake->bios.disk, std::vector<byte>(fake->bios.disk.size(), 0xF6));
}

struct TRetryCase {
  const char* name;
  std::vector<std::pair<int, int>> failing;
  int times;
  bool result;
  const char* err;
};

TEST_F(DoFormatTest, FirstFailureGetsOneResetAndRetry) {
  const TRetryCase cases[] = {
      {"recovered on retry", {{79, 1}}, 1, true, "Error formatting track 79, side 1.\n"},
      {"retry fails too", {{79, 1}}, 2, false, "Error formatting track 79, side 1.\n"},
      {"a second failure is final",
       {{79, 1}, {40, 0}},
       1,
       false,
       "Error formatting track 79, side 1.\nError formatting track 40, side 0.\n"},
  };
  for (const TRetryCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake->bios.calls.clear();
    fake->console.err.clear();
    fake->bios.fault = FailSides(c.failing, c.times);
    EXPECT_EQ(DoFormat(true), c.result);
    EXPECT_EQ(fake->console.err, c.err);
    EXPECT_EQ(fake->bios.Count(FN_RESET), 1u);
    EXPECT_EQ(fake->bios.Count(FN_SET_MEDIA), 2u); // again after the reset
    const TBiosCall& last = fake->bios.calls.back();
    if (!c.result) { // nothing after the final failure
      EXPECT_EQ(last.ch, c.failing.back().first);
    }
  }
}

TEST_F(DoFormatTest, ClearingAWriteProtectedDiskFailsTwiceOnTrack79Side1AndSaysItOnce) {
  fake->bios.writeProtected = true;
  EXPECT_FALSE(DoFormat(false));
  EXPECT_EQ(fake->bios.Count(FN_WRITE), 2u);
  EXPECT_EQ(fake->console.err, "Error clearing track 79, side 1.\n");
}

TEST_F(DoFormatTest, KeysDuringTheRun) {
  const struct {
    const char* name;
    std::deque<byte> keys;
    bool fail;
    bool result;
    const char* err;
    size_t formats;
  } cases[] = {
      {"ESC", {27}, false, false, "Aborting due to user intervention\n", 4},
      {"an extended key and a letter", {0, 0x3B, 'q'}, false, true, "", 160},
      {"ESC waiting after a failed side",
       {27},
       true,
       false,
       "Error formatting track 78, side 1.\n"
       "Aborting due to user intervention\n",
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake->bios.calls.clear();
    fake->console.err.clear();
    fake->keyboard.polls = 0;
    fake->keyboard.keys = c.keys;
    fake->keyboard.firstWaitingPoll = c.fail ? 2 : 3;
    fake->bios.fault = c.fail ? FailSides({{78, 1}}, 2) : nullptr;
    EXPECT_EQ(DoFormat(true), c.result);
    EXPECT_EQ(fake->console.err, c.err);
    EXPECT_EQ(fake->bios.Count(FN_FORMAT), c.formats);
    EXPECT_TRUE(fake->keyboard.keys.empty());
  }
}

// The table or the cleared track side is taken once for the whole run:
// without it no track side is touched.
TEST_F(DoFormatTest, NoRoomForTheWorkBufferTouchesNoDrive) {
  for (bool ReallyFormat : {true, false}) {
    SCOPED_TRACE(ReallyFormat);
    fake->console.err.clear();
    fake->heap.allocations = 0;
    fake->heap.failAt = 0;
    EXPECT_FALSE(DoFormat(ReallyFormat));
    EXPECT_EQ(fake->console.err, ReallyFormat ? "Not enough memory to format track!\n"
                                              : "Not enough memory to clear track!\n");
    EXPECT_TRUE(fake->bios.calls.empty());
  }
  fake->heap.failAt = -1;
  fake->heap.allocations = 0;
  EXPECT_TRUE(DoFormat(true));
  EXPECT_EQ(fake->heap.allocations, 1);
}

} // namespace
