// SPDX-License-Identifier: MIT
#include "core/bootsector.h"
#include "diskops/findformat.h"
#include "unit/diskops_fixture.h"
#include <gtest/gtest.h>

namespace {

class FindFormatTest : public DiskOpsTest {
protected:
  // A disk of `row` in drive A:, its boot sector describing `described`
  // (none: no parameter block at all).
  void Disk(const TFormatRow& row, const TFormatRow* described) {
    std::vector<byte> image = PatternImage(row.tracks, row.sectors, 6, row.sides);
    image[BS_BYTES_PER_SECTOR] = 0x00;
    image[BS_BYTES_PER_SECTOR + 1] = 0x03; // 768: no parameter block
    if (described != nullptr) {
      PutWord(image.data(), BS_BYTES_PER_SECTOR, 512);
      PutWord(image.data(), BS_TOTAL_SECTORS, uint16_t(DiskSectors(*described)));
      PutWord(image.data(), BS_SECTORS_PER_TRACK, uint16_t(described->sectors));
      PutWord(image.data(), BS_HEADS, uint16_t(described->sides));
    }
    UseDisk(row.tracks, row.sectors, image, row.sides);
    fake->bios.calls.clear();
    fake->console.err.clear();
  }
  // Finds the format with -f auto, as a PC BIOS (`layout` false) or a drive
  // that tells its layout.
  TOutcome Find(bool layout = false) {
    nFormat = FORMAT_AUTO;
    fake->bios.layoutKnown = layout;
    TDiskJob& run = Job();
    EXPECT_TRUE(run.bFindFormat);
    return FindDiskFormat(run);
  }
  static std::string Line(const TFormatRow& row, const std::string& note = "") {
    return "Drive A: holds a " + std::to_string(row.code) +
           " KB disk: " + std::to_string(row.tracks) + " tracks, " + std::to_string(row.sides) +
           (row.sides == 1 ? " side, " : " sides, ") + std::to_string(row.sectors) + " sectors" +
           note + "\n";
  }
  // Every call is a one-sector read, or the reset after a failed one.
  void ExpectOnlyProbes(size_t most) {
    size_t reads = 0;
    for (const TBiosCall& c : fake->bios.calls) {
      EXPECT_TRUE(c.ah == FN_READ || c.ah == FN_RESET) << int(c.ah);
      EXPECT_TRUE(c.ah != FN_READ || c.al == 1);
      reads += c.ah == FN_READ;
    }
    EXPECT_LE(reads, most);
  }
};

TEST_F(FindFormatTest, EveryFormatIsFoundByItsLayoutOrByProbesWithOrWithoutItsBootSector) {
  for (const TFormatRow& row : FormatTable) {
    for (int way = 0; way < 3; way++) {
      SCOPED_TRACE(testing::Message() << row.code
                                      << (way == 0   ? " by its layout"
                                          : way == 1 ? " with its boot sector"
                                                     : " without a boot sector"));
      Disk(row, way == 2 ? nullptr : &row);
      EXPECT_EQ(Find(way == 0), OUTCOME_DONE);
      EXPECT_EQ(job.format, &row);
      EXPECT_EQ(fake->console.err, Line(row));
      if (way == 0) {
        EXPECT_EQ(fake->bios.Count(FN_READ), 0u);
      }
      ExpectOnlyProbes(6);
    }
  }
}

// The probes find the disk's own format; the line says what the boot sector
// claimed.
TEST_F(FindFormatTest, ABootSectorThatLiesLosesToTheProbes) {
  const struct {
    int disk, described;
  } cases[] = {{1680, 1440}, {720, 360}, {1440, 720}, {360, 180}, {1720, 1680}, {160, 320}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.disk << " KB said to be " << c.described << " KB");
    const TFormatRow& row = *FormatOfCode(c.disk);
    Disk(row, FormatOfCode(c.described));
    EXPECT_EQ(Find(), OUTCOME_DONE);
    EXPECT_EQ(job.format, &row);
    EXPECT_EQ(fake->console.err,
              Line(row, " (its boot sector says " + std::to_string(c.described) + " KB)"));
    ExpectOnlyProbes(7);
  }
}

// A drive that finds the layout by the start of track 0 takes a disk for
// another format of its data rate (the kernel's floppy driver: DMF for
// 1.44 MB). Where the boot sector names the other, one read decides; a
// boot sector naming the same format, or one of another rate, costs no
// more than its own read.
TEST_F(FindFormatTest, ALayoutFoundByTrackZeroIsCheckedAgainstTheBootSector) {
  const struct {
    int disk, says, described, found;
  } cases[] = {
      {1680, 1440, 1680, 1680}, {1720, 1440, 1720, 1720}, {1720, 1680, 1720, 1720},
      {320, 360, 320, 320},     {160, 320, 160, 160},     {1440, 1440, 1680, 1440},
      {1440, 1440, 1440, 1440}, {720, 720, 1440, 720},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.disk << " KB told as " << c.says
                                    << " KB, its boot sector says " << c.described << " KB");
    const TFormatRow& row = *FormatOfCode(c.disk);
    Disk(row, FormatOfCode(c.described));
    fake->bios.layoutSays = FormatOfCode(c.says);
    EXPECT_EQ(Find(true), OUTCOME_DONE);
    EXPECT_EQ(job.format, FormatOfCode(c.found));
    EXPECT_EQ(fake->console.err,
              Line(*FormatOfCode(c.found),
                   c.described == c.found
                       ? ""
                       : " (its boot sector says " + std::to_string(c.described) + " KB)"));
    const bool sameRate = FormatOfCode(c.says)->rate == FormatOfCode(c.described)->rate;
    ExpectOnlyProbes(c.says != c.described && sameRate ? 2 : 1);
  }
}

// A BIOS that reads on past the end of a track (DOSBox's) makes every probe
// for more sectors or heads succeed: its reading sector 63, which no format
// has, shows it, and the boot sector decides.
TEST_F(FindFormatTest, ABiosThatReadsPastTheEndOfATrackLeavesItToTheBootSector) {
  for (const TFormatRow& row : FormatTable) {
    SCOPED_TRACE(row.code);
    Disk(row, &row);
    fake->bios.readsPastTheTrack = true;
    EXPECT_EQ(Find(), OUTCOME_DONE);
    EXPECT_EQ(job.format, &row);
    const bool highest = row.code == 2880; // nothing reads more than it has
    EXPECT_EQ(fake->console.err,
              Line(row, highest ? ""
                                : " (as its boot sector says: this BIOS reads sectors past "
                                  "the end of a track)"));
    ExpectOnlyProbes(4);
  }
  // Without a boot sector nothing tells.
  Disk(*FormatOfCode(720), nullptr);
  EXPECT_EQ(Find(), OUTCOME_FAILED);
  EXPECT_EQ(fake->console.err,
            "Drive A: no format found: this BIOS reads sectors past the end of a track (sector "
            "63 of track 0 reads), and the boot sector names no format\n");
}

TEST_F(FindFormatTest, ADiskOfNoFormatFailsWithWhatWasTried) {
  // Unformatted: nothing reads, the boot sector is tried twice.
  Disk(*FormatOfCode(1440), nullptr);
  fake->bios.fault = [](const TRegs& r, size_t) { return uint8_t(r.ah == FN_READ ? 0x02 : 0); };
  EXPECT_EQ(Find(), OUTCOME_FAILED);
  EXPECT_EQ(fake->console.err, "Drive A: no format found: sector 1 of track 0 does not read (no "
                               "disk, or an unformatted one)\n");
  EXPECT_EQ(fake->bios.Count(FN_READ), 2u);
  EXPECT_EQ(job.format, FormatOfCode(1440)) << "the job keeps the default";

  // Fewer sectors than any format.
  UseDisk(80, 5, PatternImage(80, 5));
  fake->console.err.clear();
  fake->bios.fault = nullptr;
  EXPECT_EQ(Find(), OUTCOME_FAILED);
  EXPECT_EQ(fake->console.err, "Drive A: no format found: track 0 has fewer than 8 sectors\n");

  // A drive that tells a layout of no format.
  UseDisk(80, 10, PatternImage(80, 10));
  fake->console.err.clear();
  fake->bios.calls.clear();
  EXPECT_EQ(Find(true), OUTCOME_FAILED);
  EXPECT_EQ(fake->console.err,
            "Drive A: holds a disk of 80 tracks, 2 sides, 10 sectors: no format of this program\n");
  EXPECT_EQ(fake->bios.Count(FN_READ), 0u);
}

} // namespace
