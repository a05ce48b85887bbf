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

// -f auto: each disk of a run is read and compared in its own format, found
// before anything else happens to it; one whose format is not found is not
// read, and no image file is made for it.
TEST_F(ProcessFileTest, EachDiskIsReadInTheFormatFoundOnIt) {
  bRead = true;
  nFormat = FORMAT_AUTO;
  TDiskJob& run = Job();
  UseDisk(80, 9, PatternImage(80, 9, 1));
  EXPECT_TRUE(ProcessFile(run, "a.img", false));
  UseDisk(40, 8, PatternImage(40, 8, 2, 1), 1);
  EXPECT_TRUE(ProcessFile(run, "b.img", false));
  EXPECT_EQ(fake->bios.usedFormat, FormatOfCode(160)) << "the BIOS is told the disk's format";
  UseDisk(80, 21, PatternImage(80, 21, 3));
  fake->bios.layoutKnown = false; // through a PC BIOS, which cannot tell
  EXPECT_TRUE(ProcessFile(run, "c.img", false));
  EXPECT_EQ(fake->console.err, "Drive A: holds a 720 KB disk: 80 tracks, 2 sides, 9 sectors\n"
                               "Drive A: holds a 160 KB disk: 40 tracks, 1 side, 8 sectors\n"
                               "Drive A: holds a 1680 KB disk: 80 tracks, 2 sides, 21 sectors\n");
  EXPECT_EQ(fake->files.files["a.img"], PatternImage(80, 9, 1));
  EXPECT_EQ(fake->files.files["b.img"], PatternImage(40, 8, 2, 1));
  EXPECT_EQ(fake->files.files["c.img"], PatternImage(80, 21, 3));
  EXPECT_EQ(fake->bios.usedFormat, FormatOfCode(1680));
  EXPECT_EQ(Compared(), 0u);

  fake->console.err.clear();
  fake->bios.fault = [](const TRegs& r, size_t) { return uint8_t(r.ah == FN_READ ? 0x80 : 0); };
  EXPECT_FALSE(ProcessFile(run, "d.img", false));
  EXPECT_EQ(fake->console.err, "Drive A: no format found: sector 1 of track 0 does not read (no "
                               "disk, or an unformatted one)\n");
  EXPECT_EQ(fake->files.files.count("d.img"), 0u);
}

TEST_F(ProcessFileTest, AnImageFileWithoutAnOperationForItSaysWhatItNeeds) {
  bVerify = false;
  bFormat = true;
  EXPECT_FALSE(Process("a.img"));
  EXPECT_EQ(fake->console.err, "a.img needs -r, -w or -c\n");
  EXPECT_TRUE(fake->bios.calls.empty());
}

} // namespace
