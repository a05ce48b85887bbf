// SPDX-License-Identifier: MIT
// Rescue passes on the fake BIOS: the retry ladder, ESC inside it, the map
// and its text, resuming from a map, and the comparison that skips what a
// rescue could not read.
#include "diskops/diskops.h"
#include "diskops/rescue.h"
#include "front/settings.h"
#include "unit/diskops_fixture.h"
#include <cstdio>
#include <set>
#include <string>

namespace {

const char Image[] = "rescued.img";
const char Map[] = "rescued.img.map";

struct TAddress {
  int track, side, sector;
  bool operator<(const TAddress& o) const {
    return std::tie(track, side, sector) < std::tie(o.track, o.side, o.sector);
  }
};

class RescueTest : public DiskOpsTest {
protected:
  void SetUp() override {
    DiskOpsTest::SetUp();
    bRead = bRescue = true;
  }

  // Sectors that never read; `healAfter` tries of a bad sector fail, the
  // next one reads (-1: never). Every read that covers a bad sector fails.
  void Damage(std::set<TAddress> sectors, int healAfter = -1) {
    bad = std::move(sectors);
    triesOf.clear();
    fake->bios.fault = [this, healAfter](const TRegs& r, size_t) -> uint8_t {
      if (r.ah != FN_READ)
        return 0;
      for (const TAddress& a : bad) {
        if (a.track != r.ch || a.side != r.dh || a.sector < r.cl || a.sector >= r.cl + r.al)
          continue;
        int& tries = triesOf[a];
        if (healAfter >= 0 && tries >= healAfter)
          return 0;
        tries++;
        return 0x10; // uncorrectable CRC error
      }
      return 0;
    };
  }

  size_t At(int track, int side, int sector) const {
    return fake->bios.Offset(track, side, sector);
  }
  std::vector<byte> Sector(const std::vector<byte>& image, int track, int side, int sector) {
    auto from = image.begin() + long(At(track, side, sector));
    return std::vector<byte>(from, from + 512);
  }
  static std::vector<byte> Marker() {
    std::vector<byte> s(512);
    for (size_t i = 0; i < s.size(); i++)
      s[i] = byte(UnreadMarker[i % UnreadMarkerLength]);
    return s;
  }
  std::string MapText() const {
    const std::vector<byte>& m = fake->files.files.at(Map);
    return std::string(m.begin(), m.end());
  }
  // The image holds the disk's bytes where the map marks a sector read and
  // the marker elsewhere.
  void ExpectImageMatchesMap(const std::set<TAddress>& unread) {
    const std::vector<byte>& image = fake->files.files.at(Image);
    ASSERT_EQ(image.size(), fake->bios.disk.size());
    for (int t = 0; t < fake->bios.tracks; t++)
      for (int h = 0; h < 2; h++)
        for (int s = 1; s <= fake->bios.sectors; s++) {
          bool read = !unread.count({t, h, s});
          ASSERT_EQ(Sector(image, t, h, s), read ? Sector(fake->bios.disk, t, h, s) : Marker())
              << "track " << t << " side " << h << " sector " << s;
        }
  }
  // Reads of the walk (not the probe read) as (track, side, first, count).
  std::vector<std::vector<int>> Reads() const {
    std::vector<std::vector<int>> reads;
    bool probe = true;
    for (const TBiosCall& c : fake->bios.calls) {
      if (c.ah != FN_READ)
        continue;
      if (probe) { // head 0, track 1, sector 1, one sector, before the walk
        probe = false;
        continue;
      }
      reads.push_back({c.ch, c.dh, c.cl, c.al});
    }
    return reads;
  }

  // The text of a map of a 1.44 MB image under the first line `first`: the
  // pass in `status` at `position`, every sector read but those in
  // `unread`, which are in `state`.
  static std::string MapOf(const std::string& first, char status, uint32_t position,
                           const std::set<unsigned>& unread, char state = '-') {
    char line[64];
    snprintf(line, sizeof(line), "0x%08X %c 1\n", position, status);
    std::string text = first + "\n" + line;
    for (unsigned lba = 0, from = 0; lba <= 2880; lba++) {
      if (lba < 2880 && unread.count(lba) == unread.count(from))
        continue;
      snprintf(line, sizeof(line), "0x%08X 0x%08X %c\n", from * 512, (lba - from) * 512,
               unread.count(from) ? state : '+');
      text += line;
      from = lba;
    }
    return text;
  }
  void PutMap(const std::string& text) { fake->files.files[Map].assign(text.begin(), text.end()); }
  // Counts the reads of the walk by track side, as track * 2 + side.
  std::map<int, int> ReadsBySide() const {
    std::map<int, int> n;
    for (const auto& r : Reads())
      n[r[0] * 2 + r[1]]++;
    return n;
  }

  std::set<TAddress> bad;
  std::map<TAddress, int> triesOf;
};

const char OwnHeader[] = "# Mapfile. Created by varnok";
const char DdrescueHeader[] = "# Mapfile. Created by GNU ddrescue version 1.27";
const unsigned Lba315 = (3 * 2 + 1) * 18 + 4; // track 3, side 1, sector 5

// The ladder: one whole-track read; a reset and two more; then each sector
// up to three times. Every sector that the first read did not bring counts
// as recovered by retries, also one that reads at its first try alone.
TEST_F(RescueTest, RetryLadder) {
  struct TCase {
    const char* name;
    int healAfter;     // failed tries before the bad sector reads
    bool result;       // of the pass
    int sectorReads;   // single-sector reads of the track side
    std::string count; // the counts line
  };
  const TCase cases[] = {
      {"a track side that reads at the second try", 1, true, 0,
       "Sectors read: 2880, recovered by retries: 18, still bad: 0\n"},
      {"a sector that reads at its first try in the sector phase", 3, true, 18,
       "Sectors read: 2880, recovered by retries: 18, still bad: 0\n"},
      {"a sector that reads at the third try in the sector phase", 5, true, 20,
       "Sectors read: 2880, recovered by retries: 18, still bad: 0\n"},
      {"a sector that never reads", -1, false, 20,
       "Sectors read: 2879, recovered by retries: 17, still bad: 1\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Damage({{3, 1, 5}}, c.healAfter);
    EXPECT_EQ(DoRescue(Image), c.result);

    std::vector<std::vector<int>> side; // the reads of track 3, side 1
    for (const auto& r : Reads())
      if (r[0] == 3 && r[1] == 1)
        side.push_back(r);
    int whole = c.healAfter == 1 ? 2 : 3;
    ASSERT_EQ(side.size(), size_t(whole + c.sectorReads));
    for (int i = 0; i < whole; i++)
      EXPECT_EQ(side[size_t(i)], (std::vector<int>{3, 1, 1, 18}));
    for (size_t i = size_t(whole); i < side.size(); i++)
      EXPECT_EQ(side[i][3], 1) << "sector phase reads one sector at a time";
    // The one reset of the ladder follows the first failed whole-track read.
    EXPECT_EQ(fake->bios.Count(FN_RESET), 1u);
    EXPECT_EQ(fake->bios.calls[0].ah, FN_READ);

    std::string unreadable = c.result ? "" : "Track 3, side 1, sector 5 is unreadable\n";
    EXPECT_EQ(fake->console.out, unreadable + c.count);
    ExpectImageMatchesMap(c.result ? std::set<TAddress>{} : bad);
  }
}

// ESC during the sector phase stops after the sector under way; what was
// read is in the image and the map, the rest stays unread, and nothing more
// is read.
TEST_F(RescueTest, EscInTheSectorPhaseStopsAfterTheSectorUnderWay) {
  Damage({{3, 1, 5}});
  // Seven track sides come before track 3 side 1, each with its poll; the
  // sector phase polls after each sector: ESC waits after sector 6.
  fake->keyboard.keys = {27};
  fake->keyboard.firstWaitingPoll = 7 + 5;
  EXPECT_FALSE(DoRescue(Image));
  EXPECT_NE(fake->console.err.find("Aborting due to user intervention\n"), std::string::npos);

  std::vector<std::vector<int>> reads = Reads();
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads.back(), (std::vector<int>{3, 1, 6, 1})) << "a read after the ESC";

  std::set<TAddress> unread = {{3, 1, 5}};
  for (int s = 7; s <= 18; s++)
    unread.insert({3, 1, s});
  for (int t = 4; t < 80; t++)
    for (int h = 0; h < 2; h++)
      for (int s = 1; s <= 18; s++)
        unread.insert({t, h, s});
  ExpectImageMatchesMap(unread);
  // Sectors 1-4 and 6 of the track side read, 5 bad, 7-18 and the rest
  // untried.
  const uint32_t side = (3 * 2 + 1) * 18 * 512;
  char expected[400];
  snprintf(expected, sizeof(expected),
           "0x%08X  0x%08X  +\n0x%08X  0x%08X  -\n0x%08X  0x%08X  +\n0x%08X  0x%08X  ?\n", 0u,
           side + 4 * 512, side + 4 * 512, 512u, side + 5 * 512, 512u, side + 6 * 512,
           1474560u - side - 6 * 512);
  const std::string header = "#      pos        size  status\n", text = MapText();
  ASSERT_NE(text.find(header), std::string::npos);
  EXPECT_EQ(text.substr(text.find(header) + header.size()), expected);
  // Saved at the ESC, as a pass that is over: the image holds the marker
  // wherever the map says unread.
  EXPECT_NE(text.find("0x00000000     +               1\n"), std::string::npos) << text;
  EXPECT_EQ(fake->console.out, "Track 3, side 1, sector 5 is unreadable\n"
                               "Sectors read: 131, recovered by retries: 5, still bad: 1, "
                               "not tried yet: 2748\n");
}

// The map of a small case, byte for byte, and the same map after the pass.
TEST_F(RescueTest, MapTextOfA360KDiskWithOneBadSector) {
  nFormat = 360;
  UseDisk(40, 9, PatternImage(40, 9, 3));
  Damage({{1, 0, 2}});
  EXPECT_FALSE(DoRescue(Image));
  // Sector 19 of the image (track 1, side 0, sector 2): bytes 2600h-27FFh.
  EXPECT_EQ(MapText(), "# Mapfile. Created by varnok\n"
                       "# Floppy disk image of 360 KB, 512 bytes a sector\n"
                       "# current_pos  current_status  current_pass\n"
                       "0x00000000     +               1\n"
                       "#      pos        size  status\n"
                       "0x00000000  0x00002600  +\n"
                       "0x00002600  0x00000200  -\n"
                       "0x00002800  0x00057800  +\n");
  EXPECT_EQ(fake->files.files.count("rescued.img.map.tmp"), 0u) << "the temporary map is left";
  // A pass shorter than the interval saves its map once, at the end, after
  // one flush of the image.
  EXPECT_EQ(fake->files.renames, 1);
  EXPECT_EQ(fake->files.flushes, 2);
  ExpectImageMatchesMap(bad);

  // Saved as often as it may be: after every track side, and at the end,
  // where the image has nothing left to flush.
  TearDown();
  SetUp();
  nFormat = 360;
  UseDisk(40, 9, PatternImage(40, 9, 3));
  Damage({{1, 0, 2}});
  EXPECT_EQ(::DoRescue(Job(), Image, 0), OUTCOME_FAILED);
  EXPECT_EQ(fake->files.renames, 80 + 1);
  EXPECT_EQ(fake->files.flushes, 2 * 80 + 1);
  ExpectImageMatchesMap(bad);
}

// A second pass reads nothing but the sectors the map does not mark read,
// writes nothing but those it now reads, asks nothing, and succeeds once
// none is left.
TEST_F(RescueTest, ResumeTouchesOnlyUnreadSectors) {
  std::vector<byte> before = PatternImage(80, 18, 9); // another drive's reading, say
  fake->files.files[Image] = before;
  const std::string map = "# a map written by hand\n"
                          "0x00000000 ? 1\n"
                          "0x00000000 0x00000800 +\n"
                          "0x00000800 0x00000200 -\n"  // track 0, side 0, sector 5
                          "0x00000A00 0x00004000 +\n"  // up to track 1, side 0, sector 1
                          "0x00004A00 0x00000300 ?\n"  // sectors 2 and, in part, 3 there
                          "0x00004D00 0x00163300 +\n"; // to the end
  fake->files.files[Map].assign(map.begin(), map.end());
  EXPECT_TRUE(DoRescue(Image));
  EXPECT_EQ(fake->keyboard.reads, 0u);

  EXPECT_EQ(Reads(), (std::vector<std::vector<int>>{{0, 0, 5, 1}, {1, 0, 2, 2}}));
  std::vector<byte> expected = before;
  for (TAddress a : {TAddress{0, 0, 5}, TAddress{1, 0, 2}, TAddress{1, 0, 3}})
    std::copy_n(fake->bios.disk.begin() + long(At(a.track, a.side, a.sector)), 512,
                expected.begin() + long(At(a.track, a.side, a.sector)));
  EXPECT_TRUE(fake->files.files[Image] == expected) << "a sector changed that was read already";
  EXPECT_EQ(fake->console.out, "Sectors read: 3, recovered by retries: 0, still bad: 0\n");
  std::string text = MapText();
  EXPECT_NE(text.find("0x00000000     +               1\n"
                      "#      pos        size  status\n"
                      "0x00000000  0x00168000  +\n"),
            std::string::npos)
      << text;
}

// A map that is not of this image is refused with one line, before the
// drive is touched; neither file changes.
TEST_F(RescueTest, MapThatDisagreesWithTheImageIsRefused) {
  struct TCase {
    const char* name;
    std::string map;
    size_t imageSize;
    std::string err;
  };
  const std::string whole = "0x0 +\n0x0 0x168000 +\n";
  const TCase cases[] = {
      {"a map of a 720 KB image", "0x0 +\n0x0 0xB4000 -\n", 1474560,
       "rescued.img.map maps 737280 bytes, but an image of format 1440 holds 1474560: refused\n"},
      {"an image shorter than its map, which calls all of it read", whole, 737280,
       "rescued.img holds 737280 bytes, but its map and format 1440 say 1474560: refused\n"},
      {"an image longer than its map", whole, 1474560 + 512,
       "rescued.img holds 1475072 bytes, but its map and format 1440 say 1474560: refused\n"},
      {"a map with a gap", "0x0 +\n0x0 0x200 -\n0x400 0x167C00 +\n", 1474560,
       "rescued.img.map is not a map of a rescued image (line 3)\n"},
      {"a map without blocks", "# nothing\n0x0 +\n", 1474560,
       "rescued.img.map is not a map of a rescued image (line 2)\n"},
      {"not a map at all",
       "\x7f"
       "ELF\n",
       1474560, "rescued.img.map is not a map of a rescued image (line 1)\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    std::vector<byte> image(c.imageSize, 0x55);
    fake->files.files[Image] = image;
    fake->files.files[Map].assign(c.map.begin(), c.map.end());
    EXPECT_FALSE(DoRescue(Image));
    EXPECT_EQ(fake->console.err, c.err);
    EXPECT_EQ(fake->bios.calls.size(), 0u);
    EXPECT_TRUE(fake->files.files[Image] == image);
    EXPECT_EQ(MapText(), c.map);
  }
}

// A map without its image is refused too: the image it describes is gone.
TEST_F(RescueTest, MapWithoutItsImageIsRefused) {
  const std::string map = "0x0 +\n0x0 0x168000 -\n";
  fake->files.files[Map].assign(map.begin(), map.end());
  EXPECT_FALSE(DoRescue(Image));
  EXPECT_EQ(fake->console.err,
            "File rescued.img does not exist, but its map rescued.img.map does: refused\n");
  EXPECT_EQ(fake->files.files.count(Image), 0u);
}

// With -c, a map or image that the rescue refused is refused once: the
// comparison after it says nothing more, touches no drive and fails.
TEST_F(RescueTest, RefusalIsReportedOnceWhenAComparisonFollows) {
  struct TCase {
    const char* name;
    std::string map;
    long imageSize; // -1: no image
    std::string err;
  };
  const TCase cases[] = {
      {"a map of a 720 KB image", "0x0 +\n0x0 0xB4000 -\n", 1474560,
       "rescued.img.map maps 737280 bytes, but an image of format 1440 holds 1474560: refused\n"},
      {"not a map at all", "junk\n", 1474560,
       "rescued.img.map is not a map of a rescued image (line 1)\n"},
      {"an image shorter than its map", "0x0 +\n0x0 0x168000 +\n", 737280,
       "rescued.img holds 737280 bytes, but its map and format 1440 say 1474560: refused\n"},
      {"a map without its image", "0x0 +\n0x0 0x168000 -\n", -1,
       "File rescued.img does not exist, but its map rescued.img.map does: refused\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    bVerify = true;
    if (c.imageSize >= 0)
      fake->files.files[Image] = std::vector<byte>(size_t(c.imageSize), 0x55);
    fake->files.files[Map].assign(c.map.begin(), c.map.end());
    EXPECT_EQ(::DoRescue(Job(), Image), OUTCOME_REFUSED);
    EXPECT_EQ(fake->console.err, c.err);
    fake->console.err.clear();
    // The chain of -r --rescue -c: the refusal once, no comparison.
    EXPECT_FALSE(ProcessFile(Job(), Image, false));
    EXPECT_EQ(fake->console.err, c.err);
    EXPECT_EQ(fake->console.out, "");
    EXPECT_EQ(fake->bios.calls.size(), 0u);
  }
  // A rescue that took its map lets the comparison after it run.
  TearDown();
  SetUp();
  bVerify = true;
  EXPECT_TRUE(DoRescue(Image));
  fake->console.out.clear();
  fake->bios.calls.clear();
  EXPECT_TRUE(DoVerify(Image));
  EXPECT_EQ(fake->console.out, "Sectors skipped, unread in the map: 0\n");
  EXPECT_FALSE(fake->bios.calls.empty());
}

// The map never claims what the image lacks: when the image cannot take a
// track side, the pass ends and the map still marks it unread.
TEST_F(RescueTest, ImageThatCannotTakeATrackSideLeavesItUnreadInTheMap) {
  fake->bios.fault = [this](const TRegs& r, size_t) -> uint8_t {
    if (r.ah == FN_READ && r.ch == 0 && r.dh == 1)
      fake->files.writeFailsAt = 0; // the medium is full from here on
    return 0;
  };
  EXPECT_EQ(::DoRescue(Job(), Image, 0), OUTCOME_FAILED); // a map after every track side
  EXPECT_NE(fake->console.err.find("Error while writing output file!\n"), std::string::npos);
  std::string text = MapText();
  EXPECT_NE(text.find("0x00000000  0x00002400  +\n0x00002400  0x00165C00  ?\n"), std::string::npos)
      << text;
}

// -c after a rescue compares only what the map marks read, and says how
// many sectors it skipped; the unread sectors leave the disk a failure.
TEST_F(RescueTest, CompareSkipsUnreadSectors) {
  bVerify = true;
  Damage({{3, 1, 5}, {40, 0, 18}});
  EXPECT_FALSE(DoRescue(Image));
  fake->console.out.clear();
  fake->bios.calls.clear();
  EXPECT_TRUE(DoVerify(Image));
  EXPECT_EQ(fake->console.out, "Sectors skipped, unread in the map: 2\n");
  for (const auto& r : Reads())
    for (const TAddress& a : bad)
      EXPECT_FALSE(r[0] == a.track && r[1] == a.side && a.sector >= r[2] && a.sector < r[2] + r[3])
          << "a bad sector was read again";

  // A sector that differs beside a skipped one is still reported.
  fake->files.files[Image][At(3, 1, 6) + 511] ^= 1;
  fake->console.out.clear();
  EXPECT_TRUE(DoVerify(Image));
  EXPECT_EQ(fake->console.out,
            "Track 3, sector 6 is different!\nSectors skipped, unread in the map: 2\n");
}

// The image beside a map holds the marker wherever the map says unread;
// one that holds data there is another image (a plain read over it, say),
// and the pair is refused before the drive is touched. ddrescue leaves
// zeros where it read nothing. A map saved while a pass was under way
// vouches for nothing from its position on: that pass may have written
// there before it was cut off.
TEST_F(RescueTest, ImageThatHoldsDataWhereItsMapSaysUnreadIsRefused) {
  const std::string refused = "rescued.img holds data in track 3, side 1, sector 5, which its map "
                              "rescued.img.map calls unread: refused\n";
  enum TContent { DATA, MARKER, ZEROS };
  struct TCase {
    const char* name;
    const char* header;
    char status;
    uint32_t position;
    TContent content; // of track 3, side 1, sector 5
    bool taken;
  };
  const TCase cases[] = {
      {"data, after a pass", OwnHeader, '+', 0, DATA, false},
      {"the marker, after a pass", OwnHeader, '+', 0, MARKER, true},
      {"zeros beside a map of this program", OwnHeader, '+', 0, ZEROS, false},
      {"zeros beside a map of ddrescue", DdrescueHeader, '+', 0, ZEROS, true},
      {"data before the position of a pass under way", OwnHeader, '?', (Lba315 + 1) * 512, DATA,
       false},
      {"data from the position of a pass under way", OwnHeader, '?', Lba315 * 512, DATA, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    std::vector<byte> image = fake->bios.disk;
    const std::vector<byte> sector = c.content == DATA ? Sector(PatternImage(80, 18, 9), 3, 1, 5)
                                     : c.content == MARKER ? Marker()
                                                           : std::vector<byte>(512, 0);
    std::copy(sector.begin(), sector.end(), image.begin() + long(At(3, 1, 5)));
    fake->files.files[Image] = image;
    const std::string map = MapOf(c.header, c.status, c.position, {Lba315});
    PutMap(map);
    TOutcome outcome = ::DoRescue(Job(), Image);
    if (!c.taken) {
      EXPECT_EQ(outcome, OUTCOME_REFUSED);
      EXPECT_EQ(fake->console.err, refused);
      EXPECT_TRUE(fake->bios.calls.empty());
      EXPECT_TRUE(fake->files.files[Image] == image);
      EXPECT_EQ(MapText(), map);
      continue;
    }
    EXPECT_EQ(outcome, OUTCOME_DONE);
    EXPECT_EQ(fake->console.err, "");
    EXPECT_EQ(Reads(), (std::vector<std::vector<int>>{{3, 1, 5, 1}}));
    EXPECT_TRUE(fake->files.files[Image] == fake->bios.disk);
  }
}

// An image shorter than its map, as ddrescue leaves one over an unread
// tail (or a crash one that was being written), is made full size with the
// marker when what it lacks is nothing the map calls read; the pass then
// reads what is missing.
TEST_F(RescueTest, ImageShorterThanItsMapIsMadeFullSize) {
  struct TCase {
    const char* name;
    size_t size;
    std::set<unsigned> unread; // all of them from sector 2304 on, and more
    char state;
  };
  std::set<unsigned> tail, tailAndMore = {Lba315};
  for (unsigned lba = 2304; lba < 2880; lba++)
    tail.insert(lba), tailAndMore.insert(lba);
  const TCase cases[] = {
      {"ddrescue -s 1179648: untried from there", 1179648, tail, '?'},
      {"a sector cut short at the end", 1179648 + 100, tail, '?'},
      {"bad from there, and a bad sector before", 1179648, tailAndMore, '-'},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    std::vector<byte> image(fake->bios.disk.begin(), fake->bios.disk.begin() + long(c.size));
    if (c.unread.count(Lba315)) {
      const std::vector<byte> marker = Marker();
      std::copy(marker.begin(), marker.end(), image.begin() + long(At(3, 1, 5)));
    }
    fake->files.files[Image] = image;
    PutMap(MapOf(DdrescueHeader, '+', 0x110000, c.unread, c.state));
    EXPECT_EQ(::DoRescue(Job(), Image), OUTCOME_DONE);
    EXPECT_EQ(fake->console.err, "");
    EXPECT_TRUE(fake->files.files[Image] == fake->bios.disk);
    // Track 64 side 0 on, in one read each; sector 5 of track 3 side 1.
    std::map<int, int> sides = ReadsBySide();
    EXPECT_EQ(sides.size(), 32u + c.unread.count(Lba315));
    EXPECT_EQ(sides.begin()->first, c.unread.count(Lba315) ? 7 : 128);
  }
}

// No disk in the drive, or one taken out on the way: the drive answers 80h,
// and after the three tries of the whole track side the pass ends, in the
// words of -r. What was read is kept; the rest is left for a later pass.
TEST_F(RescueTest, DriveWithoutADiskEndsThePassAtOnce) {
  struct TCase {
    const char* name;
    int drive;
    int lastTrack, lastSide; // where the pass ends
    int sectorPhase;         // sectors read alone before the drive went away
    std::function<uint8_t(const TRegs&, size_t)> fault;
  };
  bool phase = false; // the sector phase of track 3 side 1 has begun
  const TCase cases[] = {
      {"no disk in drive B:", 1, 0, 0, 0, nullptr},
      {"the disk taken out at track 5", 0, 5, 0, 0,
       [](const TRegs& r, size_t) -> uint8_t { return r.ah == FN_READ && r.ch >= 5 ? 0x80 : 0; }},
      {"the disk taken out in the sector phase", 0, 3, 1, 4,
       [&phase](const TRegs& r, size_t) -> uint8_t {
         if (r.ah != FN_READ || r.ch < 3 || (r.ch == 3 && r.dh == 0))
           return 0;
         if (r.al == 18)
           return phase ? 0x80 : 0x10; // track 3 side 1 fails its three tries
         phase = true;
         return r.cl <= 4 ? 0 : 0x80; // sectors 1 to 4 read, then no disk
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    nDrive = c.drive;
    fake->bios.fault = c.fault;
    phase = false;
    EXPECT_EQ(::DoRescue(Job(), Image), OUTCOME_FAILED);
    EXPECT_EQ(fake->console.err, "Error reading side " + std::to_string(c.lastSide) + ", track " +
                                     std::to_string(c.lastTrack) + "\n");
    const int last = c.lastTrack * 2 + c.lastSide;
    std::map<int, int> sides = ReadsBySide();
    ASSERT_FALSE(sides.empty());
    EXPECT_EQ(sides.rbegin()->first, last) << "a read after the drive went away";
    EXPECT_EQ(sides[last], 3 + c.sectorPhase + (c.sectorPhase > 0));
    const unsigned read = unsigned(last * 18 + c.sectorPhase);
    EXPECT_EQ(fake->console.out,
              "Sectors read: " + std::to_string(read) +
                  ", recovered by retries: " + std::to_string(c.sectorPhase) +
                  ", still bad: 0, not tried yet: " + std::to_string(2880 - read) + "\n");
    std::set<TAddress> unread;
    for (unsigned lba = read; lba < 2880; lba++)
      unread.insert({int(lba / 36), int(lba / 18 % 2), int(lba % 18 + 1)});
    ExpectImageMatchesMap(unread);
  }
}

// A track side that the drive finds without sectors (every sector answers
// 02h or 04h on its own) gets one round of the sector phase, not three, and
// the report counts it. A side that is damaged, or only partly missing,
// gets the whole ladder.
TEST_F(RescueTest, UnformattedTrackSidesGetOneRound) {
  // A blank 360 KB disk: every read finds no address mark.
  nFormat = 360;
  UseDisk(40, 9, PatternImage(40, 9, 3));
  fake->bios.fault = [](const TRegs& r, size_t) -> uint8_t { return r.ah == FN_READ ? 0x02 : 0; };
  EXPECT_EQ(::DoRescue(Job(), Image), OUTCOME_FAILED);
  EXPECT_EQ(Reads().size(), 80u * (3 + 9));
  auto counts = [this] { return fake->console.out.substr(fake->console.out.rfind("Sectors")); };
  EXPECT_EQ(counts(),
            "Sectors read: 0, recovered by retries: 0, still bad: 720, unformatted track sides: "
            "80\n");

  TearDown();
  SetUp();
  fake->bios.fault = [](const TRegs& r, size_t) -> uint8_t {
    if (r.ah != FN_READ)
      return 0;
    if (r.ch == 10 && r.dh == 1)
      return 0x04; // not formatted
    if (r.ch == 20 && r.dh == 0)
      return 0x10; // every sector damaged
    if (r.ch == 30 && r.dh == 0 && !(r.al == 1 && r.cl == 7))
      return 0x04; // only sector 7 there
    return 0;
  };
  EXPECT_EQ(::DoRescue(Job(), Image), OUTCOME_FAILED);
  std::map<int, int> sides = ReadsBySide();
  EXPECT_EQ(sides[21], 3 + 18);
  EXPECT_EQ(sides[40], 3 + 3 * 18);
  EXPECT_EQ(sides[60], 3 + 18 + 2 * 17);
  EXPECT_EQ(counts(),
            "Sectors read: 2827, recovered by retries: 1, still bad: 53, unformatted track sides: "
            "1\n");
}

// A map is text: a line with a NUL byte makes it no map, and blanks of any
// number, tabs and CR line ends are as good as one blank.
TEST_F(RescueTest, MapIsReadAsText) {
  std::string nul = "0x0 +\n0x0 0x168000 +";
  nul += '\0';
  nul += "x\n";
  fake->files.files[Image] = fake->bios.disk;
  fake->files.files[Map].assign(nul.begin(), nul.end());
  EXPECT_EQ(::DoRescue(Job(), Image), OUTCOME_REFUSED);
  EXPECT_EQ(fake->console.err, "rescued.img.map is not a map of a rescued image (line 2)\n");

  TearDown();
  SetUp();
  std::vector<byte> image = fake->bios.disk;
  const std::vector<byte> marker = Marker();
  std::copy(marker.begin(), marker.end(), image.begin() + long(At(3, 1, 5)));
  fake->files.files[Image] = image;
  // Sector 5 of track 3 side 1 (bytes 10400h-105FFh) bad, the rest read,
  // every line padded beyond any line buffer.
  const std::string wide(300, ' ');
  const std::string text = "# Mapfile. Created by varnok\r\n" + wide + "0x0\t+" + wide +
                           "1\r\n0x0" + wide + "0x10400\t +" + wide + "\r\n" +
                           "\t0x10400 0x200 -\t\t\n0x10600 " + wide + "0x157A00 +\t \r\n";
  PutMap(text);
  EXPECT_EQ(::DoRescue(Job(), Image), OUTCOME_DONE) << fake->console.err;
  EXPECT_EQ(Reads(), (std::vector<std::vector<int>>{{3, 1, 5, 1}}));
}

// A later pass over a map saved at the end of a pass says in its map that
// it is under way before it writes the image: stopped at any read after it
// has written a sector that the old map calls bad, it leaves a map that the
// next pass takes, and that pass makes the image whole.
TEST_F(RescueTest, ALaterPassStoppedAfterItsFirstWriteLeavesAMapTheNextPassTakes) {
  Damage({{20, 0, 18}, {60, 1, 3}});
  EXPECT_FALSE(DoRescue(Image));
  ASSERT_NE(MapText().find("0x00000000     +"), std::string::npos) << MapText();

  // Track 20 reads now; the machine stops at the first read of track 60.
  std::map<std::string, std::vector<byte>> stopped;
  fake->bios.fault = [&](const TRegs& r, size_t) -> uint8_t {
    if (r.ah == FN_READ && r.ch == 60 && r.dh == 1 && stopped.empty())
      stopped = fake->files.files;
    return r.ah == FN_READ && r.ch == 60 && r.dh == 1 && r.cl <= 3 && r.cl + r.al > 3 ? 0x10 : 0;
  };
  EXPECT_FALSE(DoRescue(Image));
  ASSERT_FALSE(stopped.empty());
  ASSERT_NE(Sector(stopped[Image], 20, 0, 18), Marker()) << "track 20 not written before the stop";

  fake->files.files = stopped;
  fake->bios.fault = nullptr;
  fake->console.out.clear();
  EXPECT_TRUE(DoRescue(Image)) << fake->console.err;
  EXPECT_TRUE(fake->files.files[Image] == fake->bios.disk);
}

// Where names are 8.3 (DOS), the map takes the place of the image's
// extension and ends its lines in CR LF; the next pass reads it.
TEST_F(RescueTest, WhereNamesAre83TheMapReplacesTheExtension) {
  const std::pair<const char*, const char*> names[] = {{"DISK.IMG", "DISK.MAP"},
                                                       {"disk.i", "disk.MAP"},
                                                       {"OLD.D\\DISK", "OLD.D\\DISK.MAP"},
                                                       {"A:B.IMG", "A:B.MAP"}};
  for (const auto& [image, map] : names) {
    SCOPED_TRACE(image);
    TearDown();
    SetUp();
    fake->files.dosConventions = true;
    Damage({{3, 1, 5}});
    EXPECT_FALSE(DoRescue(image));
    ASSERT_EQ(fake->files.files.count(map), 1u);
    const std::vector<byte>& m = fake->files.files[map];
    EXPECT_EQ(std::string(m.begin(), m.end()),
              "# Mapfile. Created by varnok\r\n"
              "# Floppy disk image of 1440 KB, 512 bytes a sector\r\n"
              "# current_pos  current_status  current_pass\r\n"
              "0x00000000     +               1\r\n"
              "#      pos        size  status\r\n"
              "0x00000000  0x00010400  +\r\n"
              "0x00010400  0x00000200  -\r\n"
              "0x00010600  0x00157A00  +\r\n");
    EXPECT_EQ(fake->files.files.size(), 2u) << "a file besides the image and its map";
    fake->bios.fault = nullptr;
    fake->console.out.clear();
    EXPECT_TRUE(DoRescue(image)) << fake->console.err;
    EXPECT_EQ(fake->console.out, "Sectors read: 1, recovered by retries: 0, still bad: 0\n");
  }
}

} // namespace
