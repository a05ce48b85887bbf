// SPDX-License-Identifier: MIT
#include "floppy/fdisk.h"
#include "unit/fakes.h"
#include <gtest/gtest.h>

namespace {

struct TRegsCase {
  const char* name;
  std::function<bool(TFloppyDisk&, PByte)> call;
  TBiosCall expected; // entries unused
};

TEST(FloppyDisk, EachOperationLoadsItsRegistersForOneBiosCall) {
  byte buffer[512];
  TFloppyDisk::TFormBuffer fields[2] = {};
  const TRegsCase cases[] = {
      {"Init", [](TFloppyDisk& d, PByte) { return d.Init(); }, {FN_RESET, 0, 0, 0, 0, 1, {}}},
      {"SetMedia 80x18",
       [](TFloppyDisk& d, PByte) { return d.SetMedia(80, 18); },
       {FN_SET_MEDIA, 0, 0x4F, 0x12, 0, 1, {}}},
      {"SetMedia 40x9",
       [](TFloppyDisk& d, PByte) { return d.SetMedia(40, 9); },
       {FN_SET_MEDIA, 0, 0x27, 0x09, 0, 1, {}}},
      {"ReadSector",
       [](TFloppyDisk& d, PByte b) { return d.ReadSector(b, 1, 79, 1, 18); },
       {FN_READ, 18, 79, 1, 1, 1, {}}},
      {"WriteSector",
       [](TFloppyDisk& d, PByte b) { return d.WriteSector(b, 0, 5, 2, 17); },
       {FN_WRITE, 17, 5, 2, 0, 1, {}}},
      {"ReadSector low 8 bits",
       [](TFloppyDisk& d, PByte b) { return d.ReadSector(b, 257, 256, 258, 259); },
       {FN_READ, 3, 0, 2, 1, 1, {}}},
      {"Format1Track",
       [&](TFloppyDisk& d, PByte) { return d.Format1Track(fields, 1, 300, 2); },
       {FN_FORMAT, 2, 44, 0, 1, 1, {}}},
  };
  for (const TRegsCase& c : cases) {
    SCOPED_TRACE(c.name);
    TFakePlatform fake;
    fake.bios.fault = [](const TRegs&, size_t) { return uint8_t(0x04); }; // never transfer
    TFloppyDisk disk(TFloppyDisk::FD1);
    EXPECT_TRUE(c.call(disk, buffer));
    ASSERT_EQ(fake.bios.calls.size(), 1u);
    const TBiosCall& got = fake.bios.calls[0];
    EXPECT_EQ(got.ah, c.expected.ah);
    EXPECT_EQ(got.al, c.expected.al);
    EXPECT_EQ(got.ch, c.expected.ch);
    EXPECT_EQ(got.cl, c.expected.cl);
    EXPECT_EQ(got.dh, c.expected.dh);
    EXPECT_EQ(got.dl, c.expected.dl);
  }
}

TEST(FloppyDisk, BufferReachesTheBiosAsEsBx) {
  TFakePlatform fake;
  PByte seen = nullptr;
  fake.bios.fault = [&](const TRegs& r, size_t) {
    seen = r.esbx;
    return uint8_t(0);
  };
  byte buffer[512 * 18];
  TFloppyDisk disk(TFloppyDisk::FD0);
  EXPECT_FALSE(disk.ReadSector(buffer, 0, 0, 1, 18));
  EXPECT_EQ(seen, buffer);
}

TEST(FloppyDisk, KeepsTheStatusOfTheLastCallOnly) {
  TFakePlatform fake;
  std::vector<uint8_t> statuses = {0x03, 0x00, 0x80, 0x5A};
  fake.bios.fault = [&](const TRegs&, size_t i) { return statuses[i]; };
  byte buffer[512];
  TFloppyDisk disk(TFloppyDisk::FD0);
  EXPECT_EQ(disk.LastError(), TFloppyDisk::NO_ERROR);
  EXPECT_TRUE(disk.WriteSector(buffer, 0, 0, 1, 1));
  EXPECT_EQ(disk.LastError(), TFloppyDisk::WRITE_PROTECTED);
  EXPECT_FALSE(disk.ReadSector(buffer, 0, 0, 1, 1));
  EXPECT_EQ(disk.LastError(), TFloppyDisk::NO_ERROR);
  EXPECT_TRUE(disk.ReadSector(buffer, 0, 0, 1, 1));
  EXPECT_EQ(disk.LastError(), TFloppyDisk::DRIVE_DOESNT_RESPOND);
  EXPECT_TRUE(disk.Init()); // 5Ah has no name; it is kept as it came
  EXPECT_EQ(int(disk.LastError()), 0x5A);
}

} // namespace
