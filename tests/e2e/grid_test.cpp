// SPDX-License-Identifier: MIT
// The disk grid on a real pseudo-terminal after a comparison that found
// differences: its characters, its colours, and nothing of it in a pipe.
#include "e2e/pty_fixture.h"
#include "e2e/run.h"
#include <gtest/gtest.h>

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

} // namespace
