// SPDX-License-Identifier: MIT
#include "diskops/bootblock.h"
#include "diskops/diskops.h"
#include "front/settings.h"
#include "unit/diskops_fixture.h"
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
  }
  std::vector<byte> Sector(int logical) const {
    auto begin = fake->bios.disk.begin() + logical * 512;
    return std::vector<byte>(begin, begin + 512);
  }
  std::vector<byte> template_;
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
  EXPECT_EQ(Sector(0), template_);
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
  std::vector<byte> expected = template_;
  expected[38] = 0x29;
  expected[39] = 0x34;
  expected[40] = 0x12;
  expected[41] = 0xFE;
  expected[42] = 0xCA;
  EXPECT_EQ(Sector(0), expected);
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
  EXPECT_EQ(Sector(0), template_);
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
