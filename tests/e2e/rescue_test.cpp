// SPDX-License-Identifier: MIT
// Rescue passes on a virtual drive whose disk file ends early: the sectors
// past its end are not found, on every try, like sectors that never read.
// ddrescuelog (GNU ddrescue's own tool) reads every map the program writes.
#include "e2e/run.h"
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

const size_t Disk1440 = 1474560;

class RescueRun : public ::testing::Test {
protected:
  TTempDir tmp;
  std::string disk = tmp.Path("drive-a.img");
  std::string last;

  TRunResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    TRunOptions options;
    options.env["VARNOK_DRIVE_A"] = disk;
    options.cwd = tmp.Dir();
    options.input = input;
    last = Describe(args, options);
    return RunVarnok(args, options);
  }

  // ddrescuelog's words on a map, and its exit status.
  std::string Ddrescuelog(const std::string& option, const std::string& map, int& status) {
    std::string command = "ddrescuelog " + option + " '" + map + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    if (pipe == nullptr) {
      status = -1;
      return out;
    }
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
      out.append(chunk, n);
    int raw = pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
  }
};

TEST_F(RescueRun, TwoPassesOverADiskThatEndsInsideATrackSide) {
  const std::vector<uint8_t> whole = PatternImage(Disk1440, 5);
  // Track 79, side 1 from sector 4 on is missing: 15 sectors.
  std::vector<uint8_t> damaged(whole.begin(), whole.end() - 15 * 512);
  WriteFile(disk, damaged);

  TRunResult r = Run({"-r", "--rescue", "out.img"});
  EXPECT_EQ(r.status, 1) << last;
  EXPECT_EQ(r.err, "Error processing disk(s)!\n") << last;
  std::string lines;
  for (int s = 4; s <= 18; s++)
    lines += "Track 79, side 1, sector " + std::to_string(s) + " is unreadable\n";
  EXPECT_EQ(r.out, lines + "Sectors read: 2865, recovered by retries: 0, still bad: 15\n");
  std::vector<uint8_t> image = ReadFile(tmp.Path("out.img"));
  ASSERT_EQ(image.size(), Disk1440);
  EXPECT_TRUE(std::equal(damaged.begin(), damaged.end(), image.begin()))
      << "the sectors that read are not the disk's";
  std::string tail(image.end() - 15 * 512, image.end());
  std::string marker;
  while (marker.size() < tail.size())
    marker += "VARNOK:BADSECTOR";
  EXPECT_EQ(tail, marker);

  // ddrescuelog lists the bad sectors (-l-) in 512-byte blocks and finds
  // the rescue unfinished (-D).
  int status;
  std::string blocks = Ddrescuelog("-l-", tmp.Path("out.img.map"), status);
  std::string expected;
  for (int lba = 2880 - 15; lba < 2880; lba++)
    expected += std::to_string(lba) + "\n";
  EXPECT_EQ(blocks, expected);
  EXPECT_EQ(status, 0) << blocks;
  Ddrescuelog("-D", tmp.Path("out.img.map"), status);
  EXPECT_EQ(status, 1);

  // The whole disk back in the drive: the second pass reads what is missing
  // and asks nothing.
  WriteFile(disk, whole);
  r = Run({"-r", "--rescue", "-c", "out.img"});
  EXPECT_EQ(r.status, 0) << last;
  EXPECT_EQ(r.err, "Disk(s) successfully processed\n") << last;
  EXPECT_EQ(r.out, "Sectors read: 15, recovered by retries: 0, still bad: 0\n"
                   "Sectors skipped, unread in the map: 0\n");
  EXPECT_EQ(ReadFile(tmp.Path("out.img")), whole);
  std::string summary = Ddrescuelog("-t", tmp.Path("out.img.map"), status);
  EXPECT_EQ(status, 0) << summary;
  EXPECT_NE(summary.find("rescued:    1474 kB,  in      1 area(s)  (100%)"), std::string::npos)
      << summary;
  Ddrescuelog("-D", tmp.Path("out.img.map"), status);
  EXPECT_EQ(status, 0);
}

// Plain -r on the same damaged disk is what it always was: it stops at the
// track side that fails and leaves no map.
TEST_F(RescueRun, ReadWithoutRescueIsUnchanged) {
  std::vector<uint8_t> damaged = PatternImage(Disk1440, 5);
  damaged.resize(Disk1440 - 15 * 512);
  WriteFile(disk, damaged);
  TRunResult r = Run({"-r", "out.img"});
  EXPECT_EQ(r.err, "Error reading side 1, track 79\nError processing disk(s)!\n") << last;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(tmp.Path("out.img")).size(), Disk1440 - 18 * 512);
  EXPECT_FALSE(FileExists(tmp.Path("out.img.map")));
}

// An image without a map is asked about as -r asks; no, and nothing changes.
TEST_F(RescueRun, ImageWithoutAMapIsAskedAbout) {
  WriteFile(disk, PatternImage(Disk1440, 5));
  const std::vector<uint8_t> old = PatternImage(Disk1440, 9);
  WriteFile(tmp.Path("out.img"), old);
  TRunResult r = Run({"-r", "--rescue", "out.img"}, "n");
  EXPECT_EQ(r.err, "File out.img already exists. Shall I overwrite it? (y/N)No\n"
                   "Error processing disk(s)!\n")
      << last;
  EXPECT_EQ(ReadFile(tmp.Path("out.img")), old);
  EXPECT_FALSE(FileExists(tmp.Path("out.img.map")));
}

} // namespace
