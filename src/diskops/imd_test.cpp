// SPDX-License-Identifier: MIT
// IMD files through -r, -w and -c: what -r writes, read back here by a
// decoder of the test's own, and files of other writers' shapes.
#include "diskops/image.h"
#include "front/settings.h"
#include "unit/diskops_fixture.h"
#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace {

constexpr int Tracks = 80, Sectors = 18;

size_t At(int track, int side, int sector) {
  return ((size_t(track) * 2 + size_t(side)) * Sectors + size_t(sector - 1)) * 512;
}

// One sector as a file gives it: its number and record kind (0 for an
// unavailable one).
struct TRecord {
  int number;
  byte kind;
};

// An IMD file: header, then the track sides in `order`, each with the
// records `records` gives it; sectors hold what `disk` has for them.
std::vector<byte> MakeImd(const std::vector<byte>& disk,
                          const std::vector<std::pair<int, int>>& order,
                          const std::function<std::vector<TRecord>(int, int)>& records,
                          byte extraHeadFlags = 0) {
  std::string header = "IMD 1.18: 01/02/2003 04:05:06\r\nanother writer\r\n\x1A";
  std::vector<byte> file(header.begin(), header.end());
  for (auto [track, side] : order) {
    std::vector<TRecord> rs = records(track, side);
    file.insert(file.end(), {5 - 2, byte(track), byte(side | extraHeadFlags), byte(rs.size()), 2});
    for (const TRecord& r : rs)
      file.push_back(byte(r.number));
    if (extraHeadFlags & 0x80)
      file.insert(file.end(), rs.size(), byte(track));
    if (extraHeadFlags & 0x40)
      file.insert(file.end(), rs.size(), byte(side));
    for (const TRecord& r : rs) {
      file.push_back(r.kind);
      if (r.kind == 0)
        continue;
      const byte* sector = disk.data() + At(track, side, r.number);
      if (r.kind % 2 == 0)
        file.push_back(sector[0]);
      else
        file.insert(file.end(), sector, sector + 512);
    }
  }
  return file;
}

std::vector<std::pair<int, int>> Forward() {
  std::vector<std::pair<int, int>> order;
  for (int t = 0; t < Tracks; t++)
    for (int s = 0; s < 2; s++)
      order.push_back({t, s});
  return order;
}

std::vector<TRecord> AllNormal(int, int) {
  std::vector<TRecord> rs;
  for (int n = 1; n <= Sectors; n++)
    rs.push_back({n, 1});
  return rs;
}

class ImdTest : public DiskOpsTest {
protected:
  void SetUp() override {
    DiskOpsTest::SetUp();
    // Some sectors all alike, as formatting leaves them.
    for (int t = 0; t < Tracks; t += 7)
      std::fill_n(fake->bios.disk.begin() + long(At(t, 1, 3)), 512, byte(0xF6));
    disk = fake->bios.disk;
  }
  std::vector<byte> disk;
};

TEST_F(ImdTest, ReadWritesOneRecordPerTrackSideThatDecodesToTheDisk) {
  szComment = nullptr;
  ASSERT_TRUE(DoRead("x.imd"));
  const std::vector<byte>& f = fake->files.files["x.imd"];
  std::string text(f.begin(), f.end());
  size_t end = text.find('\x1A');
  ASSERT_NE(end, std::string::npos);
  std::string header = text.substr(0, end);
  EXPECT_TRUE(header.starts_with("IMD Varnok ")) << header;
  EXPECT_NE(header.find(": "), std::string::npos);
  EXPECT_NE(header.find("\r\nVarnok "), std::string::npos) << header;
  EXPECT_TRUE(header.ends_with(", 1440 KB disk, drive A:\r\n")) << header;
  std::vector<byte> decoded(disk.size());
  size_t p = end + 1;
  int compressed = 0;
  for (auto [track, side] : Forward()) {
    ASSERT_LT(p + 5 + Sectors, f.size());
    EXPECT_EQ(f[p], 3) << "500 kbit/s MFM";
    EXPECT_EQ(f[p + 1], track);
    EXPECT_EQ(f[p + 2], side);
    EXPECT_EQ(f[p + 3], Sectors);
    EXPECT_EQ(f[p + 4], 2);
    p += 5;
    for (int n = 1; n <= Sectors; n++)
      EXPECT_EQ(f[p++], n);
    for (int n = 1; n <= Sectors; n++) {
      byte* sector = decoded.data() + At(track, side, n);
      byte kind = f[p++];
      if (kind == 2) {
        compressed++;
        std::fill_n(sector, 512, f[p++]);
      } else {
        ASSERT_EQ(kind, 1);
        std::copy_n(f.begin() + long(p), 512, sector);
        p += 512;
      }
    }
  }
  EXPECT_EQ(p, f.size());
  EXPECT_EQ(decoded, disk);
  EXPECT_EQ(compressed, 12) << "each uniform sector, and only those, compressed";
}

TEST_F(ImdTest, CommentReplacesTheDefaultLine) {
  szComment = "Disk 3 of 7";
  ASSERT_TRUE(DoRead("x.IMD"));
  std::string text(fake->files.files["x.IMD"].begin(), fake->files.files["x.IMD"].end());
  EXPECT_NE(text.find("\r\nDisk 3 of 7\r\n\x1A"), std::string::npos);
  EXPECT_EQ(text.find("drive A:"), std::string::npos);
}

TEST_F(ImdTest, ImageFormatOptionOverridesTheName) {
  nImageKind = IMAGE_IMD;
  ASSERT_TRUE(DoRead("x.img"));
  EXPECT_EQ(std::string(fake->files.files["x.img"].begin(), fake->files.files["x.img"].begin() + 4),
            "IMD ");
  nImageKind = IMAGE_RAW;
  ASSERT_TRUE(DoRead("y.imd"));
  EXPECT_EQ(fake->files.files["y.imd"], disk);
}

TEST_F(ImdTest, A2880DiskIsRefusedBeforeTheDriveOrTheFileIsTouched) {
  nFormat = 2880;
  EXPECT_EQ(::DoRead(Job(), "x.imd"), OUTCOME_REFUSED);
  EXPECT_EQ(fake->console.err,
            "An IMD file cannot hold a 2880 KB disk: it has no mode for 1000 kbit/s\n");
  EXPECT_TRUE(fake->bios.calls.empty());
  EXPECT_EQ(fake->files.files.count("x.imd"), 0u);
}

// Files of other writers, each written onto a blank disk and compared.
TEST_F(ImdTest, WriteAndCompareTakeEveryShapeOfFile) {
  struct TCase {
    const char* what;
    std::vector<std::pair<int, int>> order;
    std::function<std::vector<TRecord>(int, int)> records;
    byte flags;
    std::string err; // of -w
  };
  std::vector<std::pair<int, int>> backward = Forward();
  std::reverse(backward.begin(), backward.end());
  auto compressedAll = [](int t, int s) {
    std::vector<TRecord> rs = AllNormal(t, s);
    for (TRecord& r : rs)
      r.kind = 2;
    return rs;
  };
  auto shuffledMap = [](int t, int s) {
    std::vector<TRecord> rs = AllNormal(t, s);
    std::rotate(rs.begin(), rs.begin() + (t + s) % Sectors, rs.end());
    std::reverse(rs.begin(), rs.begin() + 5);
    return rs;
  };
  auto deleted = [](int t, int s) {
    std::vector<TRecord> rs = AllNormal(t, s);
    if (t == 4)
      rs[2].kind = 3;
    return rs;
  };
  const std::vector<TCase> cases = {
      {"normal records", Forward(), AllNormal, 0, ""},
      {"tracks backward", backward, AllNormal, 0, ""},
      {"maps in any order", Forward(), shuffledMap, 0, ""},
      {"cylinder and head maps", Forward(), AllNormal, 0xC0, ""},
      {"deleted data", Forward(), deleted, 0,
       "d.imd holds deleted-data sectors: written as normal data\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    fake->files.files["d.imd"] = MakeImd(disk, c.order, c.records, c.flags);
    fake->bios.disk.assign(disk.size(), 0xE5);
    fake->console.err.clear();
    EXPECT_TRUE(DoWrite("d.imd"));
    EXPECT_EQ(fake->console.err, c.err);
    EXPECT_EQ(fake->bios.disk, disk);
    fake->console.out.clear();
    EXPECT_TRUE(DoVerify("d.imd"));
    EXPECT_EQ(fake->console.out, "");
  }
  // Compressed records of sectors that are not alike give each sector its
  // first byte: the disk then holds what the file says.
  fake->files.files["d.imd"] = MakeImd(disk, Forward(), compressedAll);
  EXPECT_TRUE(DoWrite("d.imd"));
  for (auto [t, s] : Forward())
    for (int n = 1; n <= Sectors; n++)
      ASSERT_EQ(fake->bios.disk[At(t, s, n) + 511], disk[At(t, s, n)]);
}

TEST_F(ImdTest, SectorsTheFileLacksAreLeftAloneToldAndSkipped) {
  // Track 2 side 1: sector 5 unavailable, sector 18 missing from the map;
  // track 79 side 0 not in the file at all.
  auto records = [](int t, int s) {
    std::vector<TRecord> rs = AllNormal(t, s);
    if (t == 2 && s == 1) {
      rs[4].kind = 0;
      rs.pop_back();
    }
    return rs;
  };
  std::vector<std::pair<int, int>> order = Forward();
  order.erase(std::find(order.begin(), order.end(), std::pair<int, int>{79, 0}));
  fake->files.files["d.imd"] = MakeImd(disk, order, records);
  fake->bios.disk.assign(disk.size(), 0xE5);
  EXPECT_FALSE(DoWrite("d.imd"));
  std::string expected = "Track 2, side 1, sector 5 is not in d.imd\n"
                         "Track 2, side 1, sector 18 is not in d.imd\n";
  for (int n = 1; n <= Sectors; n++)
    expected += "Track 79, side 0, sector " + std::to_string(n) + " is not in d.imd\n";
  EXPECT_EQ(fake->console.err, expected);
  for (auto [t, s] : Forward()) {
    for (int n = 1; n <= Sectors; n++) {
      bool lacking = (t == 2 && s == 1 && (n == 5 || n == 18)) || (t == 79 && s == 0);
      ASSERT_EQ(fake->bios.disk[At(t, s, n)], lacking ? 0xE5 : disk[At(t, s, n)])
          << t << "/" << s << "/" << n;
    }
  }
  fake->console.out.clear();
  EXPECT_TRUE(DoVerify("d.imd"));
  EXPECT_EQ(fake->console.out, "Sectors skipped, not in d.imd: 20\n");
}

TEST_F(ImdTest, FilesThatDoNotFitTheFormatAreRefusedNamingTheFirstBadTrack) {
  struct TCase {
    const char* what;
    std::function<void(std::vector<byte>&)> spoil; // of a good file
    std::string err;
  };
  // The first track record's head: the header alone is a file without tracks.
  const size_t first = MakeImd(disk, {}, AllNormal).size();
  const size_t second = first + 5 + Sectors + Sectors * 513;
  const std::vector<TCase> cases = {
      {"no IMD", [](std::vector<byte>& f) { f[0] = 'X'; }, "d.imd is no IMD file\n"},
      {"no end of the comment", [](std::vector<byte>& f) { f.resize(20); },
       "d.imd is no IMD file\n"},
      {"FM mode", [&](std::vector<byte>& f) { f[second] = 0; },
       "Track 0, side 1 of d.imd has a mode that is no PC's MFM: 0\n"},
      {"sector size", [&](std::vector<byte>& f) { f[second + 4] = 3; },
       "Track 0, side 1 of d.imd has sectors of another size than 512 bytes\n"},
      {"sector number 0", [&](std::vector<byte>& f) { f[second + 5 + 3] = 0; },
       "Track 0, side 1 of d.imd has a sector number outside the format: 0\n"},
      {"sector number 19", [&](std::vector<byte>& f) { f[first + 5 + 17] = 19; },
       "Track 0, side 0 of d.imd has a sector number outside the format: 19\n"},
      {"a number twice", [&](std::vector<byte>& f) { f[first + 5 + 1] = 1; },
       "Track 0, side 0 of d.imd has twice the sector 1\n"},
      {"cylinder beyond", [&](std::vector<byte>& f) { f[second + 1] = 80; },
       "Track 80, side 1 of d.imd lies outside the format\n"},
      {"the same side twice", [&](std::vector<byte>& f) { f[second + 2] = 0; },
       "Track 0, side 0 of d.imd comes twice\n"},
      {"record kind 9", [&](std::vector<byte>& f) { f[second + 5 + Sectors] = 9; },
       "Track 0, side 1 of d.imd has a sector record of unknown kind 9\n"},
      {"cut short", [&](std::vector<byte>& f) { f.resize(second + 100); },
       "Track 0, side 1 of d.imd ends early\n"},
      {"cut in a record head", [&](std::vector<byte>& f) { f.resize(second + 2); },
       "A track record of d.imd ends early\n"},
      {"a 720 KB disk",
       [&](std::vector<byte>& f) {
         std::vector<byte> small(PatternImage(Tracks, 9));
         auto nine = [](int, int) {
           std::vector<TRecord> rs;
           for (int n = 1; n <= 9; n++)
             rs.push_back({n, 1});
           return rs;
         };
         f = MakeImd(std::vector<byte>(2 * 1474560), Forward(), nine);
       },
       "d.imd holds 80 tracks of 9 sectors, not a disk of 1440 KB\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<byte> f = MakeImd(disk, Forward(), AllNormal);
    ASSERT_EQ(f[first + 3], Sectors);
    c.spoil(f);
    fake->files.files["d.imd"] = f;
    fake->bios.calls.clear();
    fake->console.err.clear();
    EXPECT_EQ(::DoWrite(Job(), "d.imd"), OUTCOME_REFUSED);
    EXPECT_EQ(fake->console.err, c.err);
    EXPECT_TRUE(fake->bios.calls.empty()) << "the drive was touched";
    fake->console.err.clear();
    EXPECT_EQ(::DoVerify(Job(), "d.imd"), OUTCOME_REFUSED);
    EXPECT_EQ(fake->console.err, c.err);
  }
}

} // namespace
