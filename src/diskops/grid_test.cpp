// SPDX-License-Identifier: MIT
// The disk grid after -c, -w and a rescue, on a console that says it is a terminal.
#include "diskops/image.h"
#include "unit/diskops_fixture.h"
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <tuple>

namespace {

class GridTest : public DiskOpsTest {
protected:
  // The grid's rows for a 1.44 MB disk whose track sides are all `fill`
  // but the ones `marks` names, as (track, side, character).
  static std::string Rows(char fill, const std::vector<std::tuple<int, int, char>>& marks) {
    std::string rows[2] = {std::string(80, fill), std::string(80, fill)};
    for (auto [track, side, c] : marks)
      rows[side][size_t(track)] = c;
    return rows[0] + "\n" + rows[1] + "\n";
  }
  static std::string Grid(const std::string& rows) {
    return "Track sides, side 0 above side 1, tracks from 0:\n"
           "0         1         2         3         4         5         6         7         \n" +
           rows +
           ". all read  + recovered by retries  X some unreadable or differing  - not tried\n";
  }
};

TEST_F(GridTest, ComparisonWithDifferencesOrAFailedReadShowsEachTrackSide) {
  fake->console.terminal = TERMINAL_PLAIN;
  std::vector<byte> image = fake->bios.disk;
  image[((12 * 2 + 1) * 18 + 4) * 512] ^= 1; // track 12 side 1 sector 5
  fake->files.files["a.img"] = image;
  EXPECT_TRUE(DoVerify("a.img"));
  EXPECT_EQ(fake->console.out, "Track 12, sector 5 is different!\n");
  EXPECT_EQ(fake->console.err, Grid(Rows('.', {{12, 1, 'X'}})));

  // A read that fails twice at track 40 side 0 ends the walk there.
  fake->console.err.clear();
  fake->console.out.clear();
  fake->bios.fault = FailRead(40, 0, ST_BAD_CRC);
  EXPECT_FALSE(DoVerify("a.img"));
  std::string rows = Rows('-', {});
  for (int t = 0; t < 40; t++)
    rows[size_t(t)] = rows[81 + size_t(t)] = '.';
  rows[40] = 'X';
  rows[81 + 12] = 'X';
  EXPECT_EQ(fake->console.err, "Error reading side 0, track 40\n" + Grid(rows));
}

TEST_F(GridTest, NoGridWhenAllIsEqualOrOffATerminal) {
  fake->files.files["a.img"] = fake->bios.disk;
  fake->console.terminal = TERMINAL_COLOUR;
  EXPECT_TRUE(DoVerify("a.img"));
  EXPECT_EQ(fake->console.err, "");
  fake->console.terminal = TERMINAL_NONE;
  fake->files.files["a.img"][0] ^= 1;
  EXPECT_TRUE(DoVerify("a.img"));
  EXPECT_EQ(fake->console.err, "");
  EXPECT_EQ(fake->console.out, "Track 0, sector 1 is different!\n");
}

TEST_F(GridTest, ColoursMarkEachKind) {
  fake->console.terminal = TERMINAL_COLOUR;
  std::vector<byte> image = fake->bios.disk;
  image[((2 * 2 + 0) * 18) * 512] ^= 1; // track 2 side 0
  fake->files.files["a.img"] = image;
  EXPECT_TRUE(DoVerify("a.img"));
  const std::string& err = fake->console.err;
  EXPECT_NE(err.find("\033[32m..\033[1;31mX\033[32m....."), std::string::npos) << err;
  EXPECT_NE(err.find("\033[1;31mX\033[0m some unreadable or differing"), std::string::npos) << err;
  EXPECT_NE(err.find("\033[0m\n"), std::string::npos) << "the colour ends with each row";
}

TEST_F(GridTest, WriteOfAnImdWithMissingSectorsShowsThem) {
  fake->console.terminal = TERMINAL_PLAIN;
  // An IMD file of the whole disk but track 7 side 1, which has no record.
  std::string header = "IMD 1.18: 01/02/2003 04:05:06\r\n\x1A";
  std::vector<byte> f(header.begin(), header.end());
  for (int t = 0; t < 80; t++)
    for (int s = 0; s < 2; s++) {
      if (t == 7 && s == 1)
        continue;
      f.insert(f.end(), {3, byte(t), byte(s), 18, 2});
      for (int n = 1; n <= 18; n++)
        f.push_back(byte(n));
      for (int n = 1; n <= 18; n++)
        f.insert(f.end(), {2, 0xAA});
    }
  fake->files.files["a.imd"] = f;
  EXPECT_FALSE(DoWrite("a.imd"));
  std::string lines;
  for (int n = 1; n <= 18; n++)
    lines += "Track 7, side 1, sector " + std::to_string(n) + " is not in a.imd\n";
  EXPECT_EQ(fake->console.err, lines + Grid(Rows('.', {{7, 1, 'X'}})));
  fake->console.err.clear();
  EXPECT_TRUE(DoVerify("a.imd"));
  EXPECT_EQ(fake->console.out, "Sectors skipped, not in a.imd: 18\n");
  EXPECT_EQ(fake->console.err, Grid(Rows('.', {{7, 1, 'X'}})));
}

// After a rescue into either kind of image, each track side as the last
// pass left it: a sector read by an earlier pass counts as read, and a side
// the pass never came to stays not tried, whatever earlier passes found.
TEST_F(GridTest, RescueShowsEachTrackSideAsTheLastPassLeftIt) {
  using TSector = std::tuple<int, int, int>; // track, side, sector
  struct TPass {
    std::set<TSector> bad; // each read that covers one fails `heal` times, then reads
    int heal;              // -1: never reads
    int escPoll;           // ESC waits from this abort poll of the pass on; -1: none
  };
  struct TCase {
    const char* name;
    std::vector<TPass> passes;
    std::vector<std::tuple<int, int, char>> marks; // on the grid of the last pass
    char fill;                                     // every other track side
    int readFrom = 80;                             // with track sides from here not tried
  };
  const TCase cases[] = {
      {"a whole disk", {{{}, -1, -1}}, {}, '.'},
      {"one bad sector", {{{{3, 1, 5}}, -1, -1}}, {{3, 1, 'X'}}, '.'},
      {"read by a retry", {{{{10, 0, 7}}, 1, -1}}, {{10, 0, '+'}}, '.'},
      {"bad and retried on one side", {{{{4, 0, 2}, {4, 0, 9}}, 4, -1}}, {{4, 0, 'X'}}, '.'},
      // The walk polls once after each track side, and the sector phase
      // after each sector: ESC after track 1 side 0, and after sector 4 of
      // track 0 side 1, whose sector 3 failed.
      {"ESC between track sides", {{{}, -1, 2}}, {}, '.', 1},
      {"ESC in the sector phase", {{{{0, 1, 3}}, -1, 4}}, {{0, 0, '.'}, {0, 1, 'X'}}, '-'},
      {"a later pass reads the bad sector by a retry",
       {{{{3, 1, 5}, {60, 1, 1}}, -1, -1}, {{{3, 1, 5}}, 1, -1}},
       {{3, 1, '+'}},
       '.'},
      {"a later pass that ESC ends before the bad sector",
       {{{{3, 1, 5}, {1, 0, 1}}, -1, -1}, {{{3, 1, 5}}, -1, 0}},
       {{3, 1, '-'}, {1, 0, '-'}},
       '.'},
  };
  for (const char* image : {"a.img", "a.imd"})
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(image) + ", " + c.name);
      TearDown();
      SetUp();
      bRead = bRescue = true;
      fake->console.terminal = TERMINAL_PLAIN;
      for (const TPass& pass : c.passes) {
        std::map<TSector, int> tries;
        fake->bios.fault = [&pass, &tries](const TRegs& r, size_t) -> uint8_t {
          if (r.ah != FN_READ)
            return 0;
          for (const TSector& a : pass.bad) {
            auto [track, side, sector] = a;
            if (track != r.ch || side != r.dh || sector < r.cl || sector >= r.cl + r.al)
              continue;
            if (pass.heal >= 0 && tries[a] >= pass.heal)
              return 0;
            tries[a]++;
            return 0x10;
          }
          return 0;
        };
        fake->keyboard.Reset();
        fake->keyboard.keys.clear();
        if (pass.escPoll >= 0) {
          fake->keyboard.keys = {27};
          fake->keyboard.firstWaitingPoll = size_t(pass.escPoll);
        }
        fake->console.err.clear();
        ::DoRescue(Job(), image);
      }
      std::string rows = Rows(c.fill, c.marks);
      for (int t = c.readFrom + 1; t < 80; t++)
        rows[size_t(t)] = rows[81 + size_t(t)] = '-';
      if (c.readFrom < 80)
        rows[81 + size_t(c.readFrom)] = '-';
      const std::string& err = fake->console.err;
      const size_t at = err.find("Track sides");
      ASSERT_NE(at, std::string::npos) << err;
      EXPECT_EQ(err.substr(at), Grid(rows));
    }

  // Off a terminal the lines stay as they were.
  for (const char* image : {"a.img", "a.imd"}) {
    TearDown();
    SetUp();
    bRead = bRescue = true;
    fake->bios.fault = [](const TRegs& r, size_t) -> uint8_t {
      return r.ah == FN_READ && r.ch == 3 && r.dh == 1 ? 0x10 : 0;
    };
    EXPECT_EQ(::DoRescue(Job(), image), OUTCOME_FAILED);
    EXPECT_EQ(fake->console.err, "") << image;
  }
}

} // namespace
