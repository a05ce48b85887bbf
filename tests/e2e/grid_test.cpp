// SPDX-License-Identifier: MIT
// The disk grid on a real pseudo-terminal after a comparison that found
// differences and after a rescue: its characters, its colours, and nothing
// of it in a pipe.
#include "e2e/pty_fixture.h"
#include "e2e/run.h"
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>

namespace {

class GridRun : public TPtyDiskTest {
protected:
  // An image that differs from the disk at track 9 side 1 and track 70
  // side 0.
  void SetUp() override {
    TPtyDiskTest::SetUp();
    std::vector<uint8_t> image = PatternImage(DiskBytes);
    image[(9 * 2 + 1) * TrackSideBytes + 100] ^= 1;
    image[(70 * 2 + 0) * TrackSideBytes + 5 * 512] ^= 1;
    WriteFile(dir.Path("a.img"), image);
  }
};

TEST_F(GridRun, CharactersOfEachTrackSideWithoutColour) {
  TPtyOptions options = Options();
  options.env["NO_COLOR"] = "1";
  TPty pty({"-c", "a.img"}, options);
  ASSERT_TRUE(pty.Started());
  EXPECT_EQ(pty.Wait(), 0);
  std::string side0(80, '.'), side1(80, '.');
  side1[9] = 'X';
  side0[70] = 'X';
  std::vector<std::string> lines = ScreenLines(pty.Output());
  std::vector<std::string> expected = {
      "Track 9, sector 1 is different!",
      "Track 70, sector 6 is different!",
      "Track sides, side 0 above side 1, tracks from 0:",
      "0         1         2         3         4         5         6         7         ",
      side0,
      side1,
      ". all read  + recovered by retries  X some unreadable or differing  - not tried",
      "Disk(s) successfully processed"};
  // Blank lines, the progress line's last state, may come in between.
  std::vector<std::string> shown;
  for (const std::string& line : lines)
    if (!line.empty() && line.find("Comparing") == std::string::npos)
      shown.push_back(line);
  EXPECT_EQ(shown, expected) << pty.Output();
  EXPECT_EQ(pty.Output().find("\033[3"), std::string::npos) << "NO_COLOR asks for no colours";
}

TEST_F(GridRun, ColoursOnATerminalThatHasThem) {
  TPty pty({"-c", "a.img"}, Options());
  ASSERT_TRUE(pty.Started());
  EXPECT_EQ(pty.Wait(), 0);
  EXPECT_NE(pty.Output().find("\033[32m.........\033[1;31mX\033[32m"), std::string::npos)
      << pty.Output();
}

TEST_F(GridRun, NothingOfItInAPipe) {
  TRunOptions pipes;
  pipes.env["VARNOK_DRIVE_A"] = Disk();
  pipes.cwd = dir.Dir();
  TRunResult r = RunVarnok({"-c", "a.img"}, pipes);
  EXPECT_EQ(r.out, "Track 9, sector 1 is different!\nTrack 70, sector 6 is different!\n");
  EXPECT_EQ(r.err, "Disk(s) successfully processed\n");
}

// A rescue of a disk with one sector that never reads (track 5, side 0,
// sector 3) and one that reads on the second try (track 20, side 1, sector
// 7), into a raw image and into an IMD file.
class RescueGridRun : public TPtyDiskTest {
protected:
  static std::map<std::string, std::string> Faults() {
    const int never = (5 * 2 + 0) * 18 + 2, once = (20 * 2 + 1) * 18 + 6;
    return {
        {"LD_PRELOAD", VARNOK_READFAULTS},
        {"ASAN_OPTIONS", "verify_asan_link_order=0"},
        {"VARNOK_FAULT_FILE", "/disk.img"},
        {"VARNOK_FAULTS", std::to_string(never) + ":EIO:1000," + std::to_string(once) + ":EIO:1"}};
  }
};

TEST_F(RescueGridRun, GridAfterTheCountsOnATerminalOnly) {
  std::string side0(80, '.'), side1(80, '.');
  side0[5] = 'X';
  side1[20] = '+';
  const std::vector<std::string> grid = {
      "Track sides, side 0 above side 1, tracks from 0:",
      "0         1         2         3         4         5         6         7         ", side0,
      side1, ". all read  + recovered by retries  X some unreadable or differing  - not tried"};
  for (const char* image : {"out.img", "out.imd"}) {
    SCOPED_TRACE(image);
    TPtyOptions options = Options();
    options.env["NO_COLOR"] = "1";
    for (const auto& [name, value] : Faults())
      options.env[name] = value;
    TPty pty({"-r", "--rescue", image}, options);
    ASSERT_TRUE(pty.Started());
    EXPECT_EQ(pty.Wait(), 1);
    std::vector<std::string> lines = ScreenLines(pty.Output());
    auto at = std::find(lines.begin(), lines.end(), grid[0]);
    ASSERT_NE(at, lines.end()) << pty.Output();
    ASSERT_GE(lines.end() - at, long(grid.size()));
    EXPECT_EQ(std::vector<std::string>(at, at + long(grid.size())), grid) << pty.Output();
    // Below the line reports, above the verdict.
    std::vector<std::string> before(lines.begin(), at), after(at + long(grid.size()), lines.end());
    EXPECT_NE(std::find(before.begin(), before.end(), "Track 5, side 0, sector 3 is unreadable"),
              before.end());
    EXPECT_NE(std::find(after.begin(), after.end(), "Error processing disk(s)!"), after.end());

    // In pipes, the lines of today and nothing more.
    std::remove(dir.Path(image).c_str());
    std::remove(dir.Path(std::string(image) + ".map").c_str());
    TRunOptions pipes;
    pipes.env = Faults();
    pipes.env["VARNOK_DRIVE_A"] = Disk();
    pipes.cwd = dir.Dir();
    TRunResult r = RunVarnok({"-r", "--rescue", image}, pipes);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Track 5, side 0, sector 3 is unreadable\n"
                     "Sectors read: 2879, recovered by retries: 35, still bad: 1\n");
    EXPECT_EQ(r.err, "Error processing disk(s)!\n");
  }
}

} // namespace
