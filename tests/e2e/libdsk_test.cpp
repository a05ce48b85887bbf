// SPDX-License-Identifier: MIT
// The images that -r makes, as libdsk (Debian's libdsk-utils) reads them in
// its own formats: dsktrans turns each into an IMD file, which names the
// cylinder, head and number of every sector it holds, and every sector must
// be the one of that address on the disk.
#include "core/formats.h"
#include "e2e/run.h"
#include <gtest/gtest.h>

namespace {

// One sector of an IMD file: its address and its data.
struct TImdSector {
  int cylinder, head, sector;
  std::vector<uint8_t> data;
};

// The sectors of an IMD file in the order it holds them; false when the file
// is not one, or holds a record this test does not read.
bool ReadImd(const std::vector<uint8_t>& file, std::vector<TImdSector>& sectors) {
  size_t at = 0;
  while (at < file.size() && file[at] != 0x1A) // the comment ends at 1Ah
    at++;
  if (at++ >= file.size())
    return false;
  while (at < file.size()) {
    if (at + 5 > file.size())
      return false;
    const int cylinder = file[at + 1], headByte = file[at + 2], count = file[at + 3];
    const size_t size = size_t(128) << file[at + 4];
    at += 5;
    if ((headByte & 0xC0) != 0 || at + size_t(count) > file.size()) // no cylinder or head maps
      return false;
    const std::vector<uint8_t> numbers(file.begin() + long(at), file.begin() + long(at + count));
    at += size_t(count);
    for (int n = 0; n < count; n++) {
      if (at >= file.size())
        return false;
      const uint8_t type = file[at++];
      TImdSector s{cylinder, headByte & 1, numbers[size_t(n)], {}};
      if (type == 0x01 && at + size <= file.size()) { // the data as it stands
        s.data.assign(file.begin() + long(at), file.begin() + long(at + size));
        at += size;
      } else if (type == 0x02 && at < file.size()) { // every byte the same
        s.data.assign(size, file[at++]);
      } else {
        return false;
      }
      sectors.push_back(s);
    }
  }
  return true;
}

// The formats libdsk knows by a name of its own.
const struct {
  int code;
  const char* libdsk;
} Formats[] = {
    {160, "ibm160"}, {180, "pcw180"},   {320, "ibm320"},   {360, "ibm360"},
    {720, "ibm720"}, {1200, "ibm1200"}, {1440, "ibm1440"},
};

TEST(Libdsk, ReadsEveryImageOfItsFormatsAsTheDiskItWasReadFrom) {
  std::string out;
  ASSERT_EQ(Shell("command -v dsktrans", &out), 0) << "libdsk-utils missing (scripts/deps.sh)";
  TTempDir tmp;
  for (const auto& f : Formats) {
    const TFormatRow& row = *FormatOfCode(f.code);
    SCOPED_TRACE(f.libdsk);
    const std::vector<uint8_t> disk = PatternImage(DiskBytes(row), uint8_t(f.code / 10));
    WriteFile(tmp.Path("disk.img"), disk);
    TRunOptions options;
    options.env["VARNOK_DRIVE_A"] = tmp.Path("disk.img");
    options.cwd = tmp.Dir();
    const std::vector<std::string> args = {"-f", std::to_string(f.code), "-r", "read.img"};
    Shell("rm -f '" + tmp.Path("read.img") + "' '" + tmp.Path("read.imd") + "'");
    TRunResult r = RunVarnok(args, options);
    ASSERT_EQ(r.err, "Disk(s) successfully processed\n") << Describe(args, options);

    ASSERT_EQ(Shell("dsktrans -itype raw -otype imd -format " + std::string(f.libdsk) + " '" +
                        tmp.Path("read.img") + "' '" + tmp.Path("read.imd") + "'",
                    &out),
              0)
        << out;
    std::vector<TImdSector> sectors;
    ASSERT_TRUE(ReadImd(ReadFile(tmp.Path("read.imd")), sectors));
    ASSERT_EQ(sectors.size(), DiskSectors(row));
    for (const TImdSector& s : sectors) {
      SCOPED_TRACE(testing::Message()
                   << "cylinder " << s.cylinder << ", head " << s.head << ", sector " << s.sector);
      ASSERT_LT(s.cylinder, row.tracks);
      ASSERT_LT(s.head, row.sides);
      ASSERT_GE(s.sector, 1);
      ASSERT_LE(s.sector, row.sectors);
      const size_t at = ImageOffset(row, s.cylinder, s.head, s.sector);
      ASSERT_EQ(s.data,
                std::vector<uint8_t>(disk.begin() + long(at), disk.begin() + long(at + 512)));
    }
  }
}

} // namespace
