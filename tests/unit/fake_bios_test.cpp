// SPDX-License-Identifier: MIT
// The fake BIOS of the unit tests: the INT 13h dispatcher over a disk in
// memory, with every call recorded and chosen calls failed in front of it.
// What the disk operations meet here is what the program meets on Linux.
#include "diskops/diskops.h"
#include "front/settings.h"
#include "unit/diskops_fixture.h"
#include "unit/fakes.h"
#include <gtest/gtest.h>

namespace {

typedef std::vector<byte> TBytes;

uint8_t Call(TFakeBios& bios, uint8_t ah, uint8_t al, uint8_t ch, uint8_t cl, uint8_t dh,
             uint8_t dl, PByte data) {
  TRegs regs = {ah, al, ch, cl, dh, dl, data, false};
  bios.Int13(regs);
  EXPECT_EQ(regs.carry, regs.ah != ST_OK);
  return regs.ah;
}

// The address fields of a whole track side, sectors 1..count in order.
TBytes Fields(uint8_t track, uint8_t head, uint8_t count) {
  TBytes fields;
  for (uint8_t s = 1; s <= count; s++)
    fields.insert(fields.end(), {track, head, s, SIZE_512});
  return fields;
}

TBytes Sectors(const TFakeBios& bios, int track, int head, int sector, int count) {
  const auto from = bios.disk.begin() + long(bios.Offset(track, head, sector));
  return TBytes(from, from + long(count) * 512);
}

// A run stops at the first sector the disk lacks, after moving those before
// it: past the last sector of the track side, or past the end of a disk cut
// short. Nothing moves on to the other side.
TEST(FakeBios, ARunMovesItsSectorsUpToTheFirstOneTheDiskLacks) {
  const struct {
    const char* name;
    bool write;
    uint8_t al, ch, cl, dh;
    size_t cutAt; // bytes of the disk kept, 0: all
    uint8_t status;
    int moved;
  } cases[] = {
      {"read on the track side", false, 4, 2, 15, 1, 0, ST_OK, 4},
      {"read past the last sector", false, 4, 2, 17, 1, 0, ST_SECTOR_NOT_FOUND, 2},
      {"write past the last sector", true, 4, 2, 17, 0, 0, ST_SECTOR_NOT_FOUND, 2},
      {"read from past the last sector", false, 1, 2, 19, 0, 0, ST_SECTOR_NOT_FOUND, 0},
      {"read of a track the disk lacks", false, 1, 80, 1, 0, 0, ST_SECTOR_NOT_FOUND, 0},
      {"read of a disk cut inside the run", false, 18, 79, 1, 1, (159 * 18 + 5) * 512 + 100,
       ST_SECTOR_NOT_FOUND, 5},
      {"write of a disk cut inside the run", true, 18, 79, 1, 1, (159 * 18 + 5) * 512 + 100,
       ST_SECTOR_NOT_FOUND, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeBios bios;
    bios.disk = PatternImage(80, 18);
    if (c.cutAt > 0)
      bios.disk.resize(c.cutAt);
    const TBytes before = bios.disk;
    TBytes buffer(size_t(c.al) * 512, 0xAA);
    EXPECT_EQ(Call(bios, c.write ? FN_WRITE : FN_READ, c.al, c.ch, c.cl, c.dh, 0, buffer.data()),
              c.status);
    TBytes expected = before;
    if (c.write) {
      if (c.moved > 0)
        std::copy_n(buffer.begin(), c.moved * 512,
                    expected.begin() + long(bios.Offset(c.ch, c.dh, c.cl)));
      EXPECT_TRUE(bios.disk == expected) << "a sector changed that the write did not reach";
    } else {
      EXPECT_TRUE(bios.disk == before);
      if (c.moved > 0) {
        EXPECT_TRUE(TBytes(buffer.begin(), buffer.begin() + c.moved * 512) ==
                    Sectors(bios, c.ch, c.dh, c.cl, c.moved));
      }
      EXPECT_TRUE(TBytes(buffer.begin() + c.moved * 512, buffer.end()) ==
                  TBytes(buffer.size() - size_t(c.moved) * 512, 0xAA))
          << "the read went on past the first sector it lacked";
    }
  }
}

// Write protection and the fill of a format belong to the disk; the
// dispatcher's checks come first.
TEST(FakeBios, WriteProtectionAndTheFormatFillAreTheDisks) {
  TBytes sector(512, 0x11);
  TBytes fields = Fields(5, 1, 18);
  {
    SCOPED_TRACE("write-protected");
    TFakeBios bios;
    bios.disk = PatternImage(80, 18);
    bios.writeProtected = true;
    bios.formatFills = true;
    const TBytes before = bios.disk;
    EXPECT_EQ(Call(bios, FN_WRITE, 1, 0, 1, 0, 0, sector.data()), ST_WRITE_PROTECTED);
    EXPECT_EQ(Call(bios, FN_FORMAT, 18, 5, 0, 1, 0, fields.data()), ST_WRITE_PROTECTED);
    EXPECT_EQ(Call(bios, FN_WRITE, 1, 80, 1, 0, 0, sector.data()), ST_SECTOR_NOT_FOUND);
    EXPECT_EQ(Call(bios, FN_FORMAT, 17, 5, 0, 1, 0, fields.data()), ST_BAD_COMMAND);
    EXPECT_EQ(Call(bios, FN_READ, 1, 0, 1, 0, 0, sector.data()), ST_OK);
    EXPECT_TRUE(bios.disk == before);
  }
  for (bool fills : {false, true}) {
    SCOPED_TRACE(fills ? "a format that fills" : "a format that leaves the data");
    TFakeBios bios;
    bios.disk = PatternImage(80, 18);
    bios.formatFills = fills;
    TBytes expected = bios.disk;
    if (fills)
      std::fill_n(expected.begin() + long(bios.Offset(5, 1, 1)), 18 * 512, 0xF6);
    EXPECT_EQ(Call(bios, FN_FORMAT, 18, 5, 0, 1, 0, fields.data()), ST_OK);
    EXPECT_TRUE(bios.disk == expected);
  }
}

// A media type of another geometry lays the disk out afresh in it at the
// first format.
TEST(FakeBios, AFormatOfAnotherMediaTypeLaysTheDiskOutInIt) {
  TFakeBios bios;
  bios.disk = PatternImage(80, 18);
  TBytes fields = Fields(0, 0, 9);
  EXPECT_EQ(Call(bios, FN_FORMAT, 9, 0, 0, 0, 0, fields.data()), ST_BAD_COMMAND);
  EXPECT_EQ(Call(bios, FN_SET_MEDIA, 0, 79, 9, 0, 0, nullptr), ST_OK);
  EXPECT_EQ(Call(bios, FN_FORMAT, 9, 0, 0, 0, 0, fields.data()), ST_OK);
  EXPECT_EQ(bios.tracks, 80);
  EXPECT_EQ(bios.sectors, 9);
  EXPECT_TRUE(bios.disk == TBytes(737280, 0xF6));
  TBytes track(18 * 512);
  EXPECT_EQ(Call(bios, FN_READ, 18, 0, 1, 0, 0, track.data()), ST_SECTOR_NOT_FOUND);
}

// Every call is recorded; a failed one never reaches the dispatcher.
TEST(FakeBios, RecordsEveryCallAndFailsChosenOnesBeforeTheDisk) {
  TFakeBios bios;
  bios.disk = PatternImage(80, 18);
  const TBytes before = bios.disk;
  bios.fault = [](const TRegs& r, size_t i) {
    return uint8_t(i == 1 || r.ah == FN_WRITE ? ST_BAD_CRC : 0);
  };
  TBytes buffer(512, 0xAA);
  TBytes fields = Fields(3, 0, 18);
  EXPECT_EQ(Call(bios, FN_READ, 1, 0, 1, 0, 0, buffer.data()), ST_OK);
  EXPECT_TRUE(buffer == Sectors(bios, 0, 0, 1, 1));
  buffer.assign(512, 0xAA);
  EXPECT_EQ(Call(bios, FN_READ, 1, 0, 2, 0, 0, buffer.data()), ST_BAD_CRC);
  EXPECT_TRUE(buffer == TBytes(512, 0xAA));
  EXPECT_EQ(Call(bios, FN_WRITE, 1, 0, 1, 0, 0, buffer.data()), ST_BAD_CRC);
  EXPECT_EQ(Call(bios, FN_FORMAT, 18, 3, 0, 0, 0, fields.data()), ST_OK);
  EXPECT_EQ(Call(bios, FN_READ, 0, 0, 1, 0, 0, buffer.data()), ST_BAD_COMMAND);
  EXPECT_TRUE(bios.disk == before);

  ASSERT_EQ(bios.calls.size(), 5u);
  const TBiosCall& read = bios.calls[1];
  EXPECT_EQ((std::vector<int>{read.ah, read.al, read.ch, read.cl, read.dh, read.dl}),
            (std::vector<int>{FN_READ, 1, 0, 2, 0, 0}));
  EXPECT_EQ(bios.calls[3].entries, fields);
  EXPECT_EQ(bios.Count(FN_READ), 3u);
}

// The disk is in drive A:; drive B: has none.
TEST(FakeBios, DriveBIsEmpty) {
  TFakeBios bios;
  TBytes buffer(512);
  EXPECT_EQ(Call(bios, FN_RESET, 0, 0, 0, 0, 1, nullptr), ST_OK);
  EXPECT_EQ(Call(bios, FN_READ, 1, 0, 1, 0, 1, buffer.data()), ST_TIMEOUT);
  EXPECT_EQ(Call(bios, FN_READ, 1, 0, 1, 0, 0, buffer.data()), ST_OK);
  EXPECT_EQ(buffer, TBytes(512, 0xF6));
}

using FakeBiosDiskOpsTest = DiskOpsTest;

// A 720 KB disk read under 1440: the probe read finds its track 1, the
// first track side of the walk is cut at sector 9, and nothing of it lands
// in the image.
TEST_F(FakeBiosDiskOpsTest, A720KDiskReadUnder1440FailsAtItsFirstTrackSide) {
  UseDisk(80, 9, PatternImage(80, 9));
  EXPECT_FALSE(DoRead("a.img"));
  EXPECT_EQ(fake->console.err, "Error reading side 0, track 0\n");
  EXPECT_TRUE(fake->files.files["a.img"].empty());
  EXPECT_EQ(fake->bios.Count(FN_READ), 2u);
  EXPECT_EQ(fake->bios.Count(FN_RESET), 0u);
}

} // namespace
