// SPDX-License-Identifier: MIT
// The chain of operations on one image file: what a failed, declined or
// aborted read or write leaves the comparison after it.
#include "front/front.h"
#include "front/settings.h"
#include "unit/diskops_fixture.h"
#include <gtest/gtest.h>

namespace {

class ProcessFileTest : public DiskOpsTest {
protected:
  void SetUp() override {
    DiskOpsTest::SetUp();
    bVerify = true;
  }
  bool Process(const char* name) { return ProcessFile(Job(), name, false); }
  size_t Compared() const { return CountOf(fake->console.out, " is different!\n"); }
  static size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      n++;
    return n;
  }
};

// The comparison still says what is on the disk, but the disk fails.
TEST_F(ProcessFileTest, AWriteThatFailedFailsTheDiskWhateverTheComparisonFinds) {
  bWrite = true;
  fake->files.files["a.img"] = PatternImage(80, 18, 9);
  fake->bios.writeProtected = true;
  EXPECT_FALSE(Process("a.img"));
  EXPECT_EQ(fake->console.err, "Error writing side 0, track 0\n");
  EXPECT_EQ(Compared(), 2880u);
}

TEST_F(ProcessFileTest, ADeclinedOverwriteFailsTheDisk) {
  bRead = true;
  const std::vector<byte> keep = PatternImage(80, 18, 9);
  fake->files.files["a.img"] = keep;
  fake->keyboard.keys = {'n'};
  EXPECT_FALSE(Process("a.img"));
  EXPECT_EQ(fake->files.files["a.img"], keep);
  EXPECT_EQ(Compared(), 2880u); // the comparison ran and reported
}

// ESC during the walk of -w, -r or -r --rescue: no comparison walk follows.
TEST_F(ProcessFileTest, AnAbortedDiskIsNotComparedAfterwards) {
  struct TCase {
    const char* name;
    bool read, rescue;
  } cases[] = {{"-w -c", false, false}, {"-r -c", true, false}, {"-r --rescue -c", true, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    bRead = c.read;
    bWrite = !c.read;
    bRescue = c.rescue;
    if (!c.read)
      fake->files.files["a.img"] = PatternImage(80, 18, 9);
    fake->keyboard.keys = {27};
    fake->keyboard.firstWaitingPoll = 2;
    EXPECT_FALSE(Process("a.img"));
    EXPECT_EQ(CountOf(fake->console.err, "Aborting due to user intervention\n"), 1u);
    EXPECT_EQ(Compared(), 0u);
    // The probe and three track sides, nothing of a second walk.
    EXPECT_LE(fake->bios.Count(FN_READ) + fake->bios.Count(FN_WRITE), 4u);
  }
}

TEST_F(ProcessFileTest, AnImageFileWithoutAnOperationForItSaysWhatItNeeds) {
  bVerify = false;
  bFormat = true;
  EXPECT_FALSE(Process("a.img"));
  EXPECT_EQ(fake->console.err, "a.img needs -r, -w or -c\n");
  EXPECT_TRUE(fake->bios.calls.empty());
}

} // namespace
