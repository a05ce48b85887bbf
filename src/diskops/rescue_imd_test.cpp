// SPDX-License-Identifier: MIT
// Rescue passes into IMD files on the fake BIOS: unavailable sectors where
// nothing was read, data-with-error records where the BIOS hands over what
// failed its CRC, later passes that read only those, the file replaced in
// one step however a pass ends, and the mode of the drive's data rate.
#include "diskops/diskops.h"
#include "diskops/image.h"
#include "diskops/rescue.h"
#include "front/settings.h"
#include "unit/diskops_fixture.h"
#include <map>
#include <set>
#include <string>
#include <tuple>

namespace {

const char Name[] = "rescued.imd";
const char Temporary[] = "rescued.imd.tmp";

struct TAddress {
  int track, side, sector;
  bool operator<(const TAddress& o) const {
    return std::tie(track, side, sector) < std::tie(o.track, o.side, o.sector);
  }
  bool operator==(const TAddress&) const = default;
};

// One sector of an IMD file: its record kind and its bytes (none when
// unavailable).
struct TImdSector {
  byte kind;
  std::vector<byte> data;
};

// An IMD file as this test reads it: the header, the mode of every track
// side, and every sector by address. False when the file is not one that
// the rescue writes: track sides in order, numbered 1 .. n, no maps.
struct TImdFile {
  std::string header;
  std::set<byte> modes;
  std::map<TAddress, TImdSector> sectors;
  bool Parse(const std::vector<byte>& f, int tracks, int sides, int count) {
    size_t p = 0;
    while (p < f.size() && f[p] != 0x1A)
      p++;
    if (p == f.size())
      return false;
    header.assign(f.begin(), f.begin() + long(p++));
    for (int t = 0; t < tracks; t++)
      for (int s = 0; s < sides; s++) {
        if (p + 5 + size_t(count) > f.size() || f[p + 1] != t || f[p + 2] != s ||
            f[p + 3] != count || f[p + 4] != 2)
          return false;
        modes.insert(f[p]);
        p += 5;
        for (int n = 1; n <= count; n++)
          if (f[p++] != n)
            return false;
        for (int n = 1; n <= count; n++) {
          TImdSector sector{f[p++], {}};
          if (sector.kind > 8)
            return false;
          if (sector.kind != 0 && sector.kind % 2 == 0) {
            sector.data.assign(512, f[p++]);
          } else if (sector.kind != 0) {
            sector.data.assign(f.begin() + long(p), f.begin() + long(p + 512));
            p += 512;
          }
          sectors[{t, s, n}] = sector;
        }
      }
    return p == f.size();
  }
};

class ImdRescueTest : public DiskOpsTest {
protected:
  void SetUp() override {
    DiskOpsTest::SetUp();
    bRead = bRescue = true;
    fake->files.removes = true;
  }

  // Reads of the sectors in `bad` answer 10h, every try; on a BIOS that
  // hands over such data, a read of one bad sector alone brings its bytes
  // with the first byte turned over. Those in `missing` answer 04h.
  void Damage(std::set<TAddress> sectors, std::set<TAddress> notFound = {}) {
    bad = std::move(sectors);
    missing = std::move(notFound);
    fake->bios.fault = [this](const TRegs& r, size_t) -> uint8_t {
      if (r.ah != FN_READ)
        return 0;
      for (const std::set<TAddress>* set : {&bad, &missing})
        for (const TAddress& a : *set) {
          if (a.track != r.ch || a.side != r.dh || a.sector < r.cl || a.sector >= r.cl + r.al)
            continue;
          if (set == &missing)
            return ST_SECTOR_NOT_FOUND;
          if (r.al == 1) {
            std::copy_n(Sector(fake->bios.disk, a).begin(), 512, r.esbx);
            r.esbx[0] = byte(~r.esbx[0]);
          }
          return ST_BAD_CRC;
        }
      return 0;
    };
  }
  std::vector<byte> Sector(const std::vector<byte>& disk, const TAddress& a) const {
    auto from = disk.begin() + long(fake->bios.Offset(a.track, a.side, a.sector));
    return std::vector<byte>(from, from + 512);
  }
  std::vector<byte> Damaged(const TAddress& a) const {
    std::vector<byte> s = Sector(fake->bios.disk, a);
    s[0] = byte(~s[0]);
    return s;
  }
  TImdFile File(int tracks = 80, int sides = 2, int sectors = 18) {
    TImdFile f;
    EXPECT_TRUE(f.Parse(fake->files.files.at(Name), tracks, sides, sectors));
    return f;
  }
  // Every sector holds the disk's bytes in a normal or compressed record,
  // but those in `unavailable` (kind 0) and `withError` (kind 5, the bytes
  // that came with the error).
  void ExpectFile(const std::set<TAddress>& unavailable, const std::set<TAddress>& withError) {
    TImdFile f = File();
    ASSERT_EQ(f.sectors.size(), 2880u);
    for (const auto& [a, s] : f.sectors) {
      SCOPED_TRACE(testing::Message()
                   << "track " << a.track << " side " << a.side << " sector " << a.sector);
      if (unavailable.count(a)) {
        EXPECT_EQ(s.kind, 0);
      } else if (withError.count(a)) {
        EXPECT_EQ(s.kind, 5);
        EXPECT_EQ(s.data, Damaged(a));
      } else {
        EXPECT_TRUE(s.kind == 1 || s.kind == 2) << int(s.kind);
        EXPECT_EQ(s.data, Sector(fake->bios.disk, a));
      }
    }
  }
  // The single-sector reads of the walk, by address.
  std::multiset<TAddress> SectorReads() const {
    std::multiset<TAddress> reads;
    for (size_t i = 1; i < fake->bios.calls.size(); i++) { // after the probe read
      const TBiosCall& c = fake->bios.calls[i];
      if (c.ah == FN_READ && c.al == 1)
        reads.insert({c.ch, c.dh, c.cl});
    }
    return reads;
  }
  size_t Reads() const { return fake->bios.Count(FN_READ) - 1; }

  std::set<TAddress> bad, missing;
};

// A first pass: the sectors that failed are unavailable, or data with error
// where the BIOS handed over what it read; the counts and lines are those
// of a raw image's rescue, and no temporary file is left.
TEST_F(ImdRescueTest, FirstPassMarksWhatFailed) {
  const std::set<TAddress> damaged = {{0, 0, 5}, {40, 1, 1}, {79, 1, 18}};
  for (bool handedOver : {false, true}) {
    SCOPED_TRACE(handedOver ? "data handed over" : "no data");
    fake->files.RemoveAll();
    fake->console.Reset();
    fake->bios.crcDataHandedOver = handedOver;
    Damage(damaged);
    EXPECT_FALSE(DoRescue(Name));
    EXPECT_EQ(fake->console.out, "Track 0, side 0, sector 5 is unreadable\n"
                                 "Track 40, side 1, sector 1 is unreadable\n"
                                 "Track 79, side 1, sector 18 is unreadable\n"
                                 "Sectors read: 2877, recovered by retries: 51, still bad: 3\n");
    ExpectFile(handedOver ? std::set<TAddress>{} : damaged,
               handedOver ? damaged : std::set<TAddress>{});
    EXPECT_EQ(fake->files.files.count(Temporary), 0u);
    EXPECT_EQ(File().modes, std::set<byte>{3});
  }
}

// A later pass reads only the sectors the file does not hold whole: the
// unavailable ones and those with an error. What heals becomes a normal
// record; a sector with an error whose read fails again without data keeps
// the bytes it had.
TEST_F(ImdRescueTest, LaterPassReadsOnlyWhatTheFileLacks) {
  const TAddress a{3, 1, 7}, b{60, 0, 12}, c{79, 0, 2};
  fake->bios.crcDataHandedOver = true;
  Damage({a, b}, {c});
  EXPECT_FALSE(DoRescue(Name));
  ExpectFile({c}, {a, b});
  fake->bios.crcDataHandedOver = false;

  // The disk's other sectors change: a pass that read them would say so.
  const std::vector<byte> first = fake->bios.disk;
  fake->bios.disk = PatternImage(80, 18, 99);
  for (const TAddress& s : {a, b, c})
    std::copy_n(first.begin() + long(fake->bios.Offset(s.track, s.side, s.sector)), 512,
                fake->bios.disk.begin() + long(fake->bios.Offset(s.track, s.side, s.sector)));
  Damage({b});
  fake->bios.calls.clear();
  fake->console.Reset();
  EXPECT_FALSE(DoRescue(Name));
  EXPECT_EQ(fake->console.out, "Track 60, side 0, sector 12 is unreadable\n"
                               "Sectors read: 2, recovered by retries: 0, still bad: 1\n");
  std::multiset<TAddress> reads = SectorReads();
  EXPECT_EQ(std::set<TAddress>(reads.begin(), reads.end()), (std::set<TAddress>{a, b, c}));
  EXPECT_EQ(Reads(), reads.size()) << "a read of more than the sectors the file lacks";
  fake->bios.disk = first;
  ExpectFile({}, {b});

  // Whole at last: the file holds the disk, and -c finds it equal.
  fake->bios.fault = nullptr;
  EXPECT_TRUE(DoRescue(Name));
  ExpectFile({}, {});
  bVerify = true;
  EXPECT_TRUE(DoVerify(Name));
}

// ESC in the middle of a pass: the sides it did not reach follow as the
// last pass left them, and the file replaces the old one; the next pass
// goes on from there.
TEST_F(ImdRescueTest, EscapeSavesTheFileWithTheRestAsItWas) {
  fake->keyboard.keys = {27};
  fake->keyboard.firstWaitingPoll = 40;
  EXPECT_EQ(::DoRescue(Job(), Name), OUTCOME_ABORTED);
  TImdFile f = File();
  int unavailable = 0;
  for (const auto& [a, s] : f.sectors)
    unavailable += s.kind == 0;
  EXPECT_GT(unavailable, 0);
  EXPECT_LT(unavailable, 2880 - 18 * 30);
  EXPECT_NE(fake->console.out.find(", not tried yet: " + std::to_string(unavailable) + "\n"),
            std::string::npos)
      << fake->console.out;

  fake->keyboard.Reset();
  fake->bios.calls.clear();
  EXPECT_TRUE(DoRescue(Name));
  EXPECT_EQ(Reads(), size_t(unavailable / 18));
  ExpectFile({}, {});
}

// The new file cannot be written, closed or renamed: the file of the last
// pass stays as it was, and no temporary file is left.
TEST_F(ImdRescueTest, FailedSaveLeavesTheOldFileWhole) {
  Damage({{10, 0, 3}});
  EXPECT_FALSE(DoRescue(Name));
  const std::vector<byte> old = fake->files.files.at(Name);
  fake->bios.fault = nullptr;
  const struct {
    const char* what;
    std::function<void(TMemFiles&)> fail;
    std::string err;
  } cases[] = {
      {"write", [](TMemFiles& f) { f.writeFailsAt = 700000; },
       "Error while writing output file!\n"},
      {"close", [](TMemFiles& f) { f.failClose = true; }, "Error while writing output file!\n"},
      {"rename", [](TMemFiles& f) { f.failRename = true; },
       "Cannot rename rescued.imd.tmp to rescued.imd: Fake failure\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake->console.Reset();
    c.fail(fake->files);
    EXPECT_FALSE(DoRescue(Name));
    fake->files.writeFailsAt = -1;
    fake->files.failClose = fake->files.failRename = false;
    EXPECT_NE(fake->console.err.find(c.err), std::string::npos) << fake->console.err;
    EXPECT_EQ(fake->files.files.at(Name), old);
    EXPECT_EQ(fake->files.files.count(Temporary), 0u);
  }
}

// A later pass keeps the header of the file it goes on with, unless the
// run gives a comment of its own.
TEST_F(ImdRescueTest, LaterPassKeepsTheHeader) {
  szComment = "Box 4, disk 2";
  Damage({{1, 1, 1}});
  EXPECT_FALSE(DoRescue(Name));
  const std::string header = File().header;
  EXPECT_TRUE(header.ends_with("\r\nBox 4, disk 2\r\n")) << header;
  szComment = nullptr;
  fake->bios.fault = nullptr;
  EXPECT_TRUE(DoRescue(Name));
  EXPECT_EQ(File().header, header);
  szComment = "relabelled";
  EXPECT_TRUE(DoRescue(Name));
  EXPECT_TRUE(File().header.ends_with("\r\nrelabelled\r\n"));
}

// What cannot be gone on with is refused before the drive is touched: a
// file that is no IMD, one of another format, a format IMD has no mode for.
TEST_F(ImdRescueTest, RefusesBeforeTheDriveIsTouched) {
  const struct {
    const char* what;
    int format;
    std::string file;
    std::string err;
  } cases[] = {
      {"no IMD", 1440, "raw bytes", "rescued.imd is no IMD file\n"},
      {"2.88 MB", 2880, "",
       "An IMD file cannot hold a 2880 KB disk: it has no mode for 1000 kbit/s\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake->files.RemoveAll();
    fake->console.Reset();
    fake->bios.calls.clear();
    if (!c.file.empty())
      fake->files.files[Name].assign(c.file.begin(), c.file.end());
    nFormat = int16_t(c.format);
    EXPECT_EQ(::DoRescue(Job(), Name), OUTCOME_REFUSED);
    EXPECT_EQ(fake->console.err, c.err);
    EXPECT_TRUE(fake->bios.calls.empty());
    EXPECT_EQ(fake->files.files.count(Temporary), 0u);
  }

  // A 720 KB disk's file taken for a 1.44 MB one.
  nFormat = 720;
  UseDisk(80, 9, PatternImage(80, 9));
  fake->files.RemoveAll();
  ASSERT_TRUE(DoRescue(Name));
  nFormat = 1440;
  UseDisk(80, 18, PatternImage(80, 18));
  fake->bios.calls.clear();
  fake->console.Reset();
  EXPECT_EQ(::DoRescue(Job(), Name), OUTCOME_REFUSED);
  EXPECT_EQ(fake->console.err, "rescued.imd holds 80 tracks of 9 sectors, not a disk of 1440 KB\n");
  EXPECT_TRUE(fake->bios.calls.empty());
}

// The mode of a track side is the rate the drive reads the disk at: a
// 1.2 MB drive reads the 250 kbit/s formats at 300 kbit/s. Plain -r and
// the rescue alike.
TEST_F(ImdRescueTest, ModeIsTheRateOfTheDrive) {
  const struct {
    int format, tracks, sectors;
    uint8_t driveType;
    byte mode;
  } cases[] = {
      {360, 40, 9, DRIVE_1200K, 4},   {360, 40, 9, DRIVE_360K, 5},
      {360, 40, 9, DRIVE_UNKNOWN, 5}, {720, 80, 9, DRIVE_1440K, 5},
      {720, 80, 9, DRIVE_1200K, 4},   {1200, 80, 15, DRIVE_1200K, 3},
      {1440, 80, 18, DRIVE_1440K, 3}, {1440, 80, 18, DRIVE_2880K, 3},
  };
  for (const auto& c : cases) {
    for (bool rescue : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.format << " KB in a drive of type " << int(c.driveType)
                                      << (rescue ? ", rescued" : ", read"));
      nFormat = int16_t(c.format);
      bRescue = rescue;
      UseDisk(c.tracks, c.sectors, PatternImage(c.tracks, c.sectors));
      fake->bios.driveType = c.driveType;
      fake->files.RemoveAll();
      ASSERT_TRUE(rescue ? DoRescue(Name) : DoRead(Name));
      EXPECT_EQ(File(c.tracks, 2, c.sectors).modes, std::set<byte>{c.mode});
    }
  }
}

} // namespace
