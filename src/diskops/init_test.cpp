// SPDX-License-Identifier: MIT
#include "diskops/bootblock.h"
#include "diskops/diskops.h"
#include "front/settings.h"
#include "unit/diskops_fixture.h"
#include <algorithm>
#include <gtest/gtest.h>

namespace {

class DoInitTest : public DiskOpsTest {
protected:
  void SetUp() override {
    DiskOpsTest::SetUp();
    for (int i = 0; i < 512; i++)
      BootBlock[i] = byte(i * 3);
    BootBlock[38] = 0;
    template_.assign(BootBlock, BootBlock + 512);
    // What goes onto a 1.44 MB disk: the template with the parameter block
    // of the format from byte 13 (sectors per cluster) to 27 (heads).
    laid = template_;
    const byte bpb1440[] = {0x01, 0x01, 0x00, 0x02, 0xE0, 0x00, 0x40, 0x0B,
                            0xF0, 0x09, 0x00, 0x12, 0x00, 0x02, 0x00};
    std::copy(std::begin(bpb1440), std::end(bpb1440), laid.begin() + 13);
  }
  std::vector<byte> Sector(int logical) const {
    auto begin = fake->bios.disk.begin() + logical * 512;
    return std::vector<byte>(begin, begin + 512);
  }
  std::vector<byte> template_, laid;
};

TEST_F(DoInitTest, MakesItsCallsInOrder) {
  EXPECT_TRUE(DoInit());
  EXPECT_EQ(fake->console.err, "");
  const struct {
    uint8_t ah, al, ch, cl, dh;
  } expected[] = {
      {FN_SET_MEDIA, 0, 79, 18, 0}, // set media
      {FN_READ, 1, 1, 1, 0},        // probe read
      {FN_WRITE, 1, 0, 1, 0},       // boot sector
      {FN_WRITE, 17, 0, 2, 0},      // rest of side 0: first FAT and most of the second
      {FN_WRITE, 18, 0, 1, 1},      // side 1: rest of the second FAT, root directory
      {FN_WRITE, 1, 0, 2, 0},       // start of the first FAT
      {FN_WRITE, 1, 0, 11, 0},      // start of the second FAT
  };
  ASSERT_EQ(fake->bios.calls.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); i++) {
    SCOPED_TRACE(i);
    const TBiosCall& c = fake->bios.calls[i];
    EXPECT_EQ(c.ah, expected[i].ah);
    EXPECT_EQ(c.al, expected[i].al);
    EXPECT_EQ(c.ch, expected[i].ch);
    EXPECT_EQ(c.cl, expected[i].cl);
    EXPECT_EQ(c.dh, expected[i].dh);
  }
}

TEST_F(DoInitTest, LaysTheBootSectorEmptyFatsAndRootDirectory) {
  const std::vector<byte> before = fake->bios.disk;
  EXPECT_TRUE(DoInit());
  EXPECT_EQ(Sector(0), laid);
  std::vector<byte> fatStart(512, 0);
  fatStart[0] = 0xF0;
  fatStart[1] = fatStart[2] = 0xFF;
  for (int s = 1; s <= 35; s++) {
    SCOPED_TRACE(s);
    EXPECT_EQ(Sector(s), s == 1 || s == 10 ? fatStart : std::vector<byte>(512, 0));
  }
  EXPECT_TRUE(
      std::equal(before.begin() + 36 * 512, before.end(), fake->bios.disk.begin() + 36 * 512));
}

TEST_F(DoInitTest, SerialNumberGoesIntoTheBootSector) {
  bVSN = true;
  lVSN = int32_t(0xCAFE1234);
  EXPECT_TRUE(DoInit());
  std::vector<byte> expected = laid;
  expected[38] = 0x29;
  expected[39] = 0x34;
  expected[40] = 0x12;
  expected[41] = 0xFE;
  expected[42] = 0xCA;
  EXPECT_EQ(Sector(0), expected);
  EXPECT_EQ(std::vector<byte>(BootBlock, BootBlock + 512), template_) << "the template changed";
}

// Every format: its own parameter block in the boot sector, its two FATs
// begun at their places, zeros over the rest of track 0 (where the FATs and
// the root directory lie), and nothing beyond touched.
TEST_F(DoInitTest, LaysTheFileSystemOfEveryFormat) {
  for (const TFormatRow& row : FormatTable) {
    SCOPED_TRACE(row.code);
    nFormat = row.code;
    UseDisk(row.tracks, row.sectors, PatternImage(row.tracks, row.sectors, 8, row.sides),
            row.sides);
    const std::vector<byte> before = fake->bios.disk;
    fake->bios.calls.clear();
    EXPECT_TRUE(DoInit());
    EXPECT_EQ(fake->console.err, "");
    const TBpbRow& b = row.bpb;
    const unsigned total = DiskSectors(row);
    const std::vector<byte> bpb = {b.cluster,
                                   b.reserved,
                                   0,
                                   b.fats,
                                   byte(b.rootEntries),
                                   byte(b.rootEntries >> 8),
                                   byte(total),
                                   byte(total >> 8),
                                   b.media,
                                   b.fatSectors,
                                   0,
                                   byte(row.sectors),
                                   0,
                                   byte(row.sides),
                                   0};
    std::vector<byte> boot = template_;
    std::copy(bpb.begin(), bpb.end(), boot.begin() + 13);
    EXPECT_EQ(Sector(0), boot);
    const int rootEnd = b.reserved + b.fats * b.fatSectors + b.rootEntries * 32 / 512;
    const int zeroed = std::max(row.sectors * row.sides, rootEnd);
    ASSERT_LE(rootEnd, row.sectors * row.sides) << "a root directory beyond track 0";
    std::vector<byte> fatStart(512, 0);
    fatStart[0] = b.media;
    fatStart[1] = fatStart[2] = 0xFF;
    for (int s = 1; s < zeroed; s++) {
      SCOPED_TRACE(s);
      const bool fat = s == b.reserved || s == b.reserved + b.fatSectors;
      EXPECT_EQ(Sector(s), fat ? fatStart : std::vector<byte>(512, 0));
    }
    EXPECT_TRUE(std::equal(before.begin() + zeroed * 512, before.end(),
                           fake->bios.disk.begin() + zeroed * 512));
    // The boot sector, one write per track side of track 0, one per FAT.
    EXPECT_EQ(fake->bios.Count(FN_WRITE), 1u + unsigned(row.sides) + 2u);
  }
}

TEST_F(DoInitTest, WriteProtectedDiskFailsAtTheFirstWriteSilently) {
  fake->bios.writeProtected = true;
  EXPECT_FALSE(DoInit());
  EXPECT_EQ(fake->console.err, "");
  EXPECT_EQ(fake->bios.Count(FN_WRITE), 1u);
}

TEST_F(DoInitTest, FailedSecondWriteLeavesTheNewBootSectorAndOldFats) {
  fake->bios.fault = [](const TRegs& r, size_t) {
    return uint8_t(r.ah == FN_WRITE && r.al == 17 ? 0x04 : 0);
  };
  const std::vector<byte> before = fake->bios.disk;
  EXPECT_FALSE(DoInit());
  EXPECT_EQ(fake->bios.Count(FN_WRITE), 2u);
  EXPECT_EQ(Sector(0), laid);
  EXPECT_TRUE(std::equal(before.begin() + 512, before.end(), fake->bios.disk.begin() + 512));
}

TEST_F(DoInitTest, FailedProbeReadResetsAndWritesGoAhead) {
  fake->bios.fault = [](const TRegs& r, size_t) { return uint8_t(r.ah == FN_READ ? 0x40 : 0); };
  EXPECT_TRUE(DoInit());
  EXPECT_EQ(fake->bios.Count(FN_RESET), 1u);
  EXPECT_EQ(fake->bios.Count(FN_WRITE), 5u);
}

TEST_F(DoInitTest, NoRoomForTheBufferWritesNothing) {
  fake->heap.failAt = 0;
  EXPECT_FALSE(DoInit());
  EXPECT_EQ(fake->console.err, "Not enough memory for the boot block!\n");
  EXPECT_EQ(fake->bios.Count(FN_WRITE), 0u);
}

} // namespace
