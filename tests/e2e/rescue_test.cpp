// SPDX-License-Identifier: MIT
// Rescue passes on a virtual drive whose disk file ends early: the sectors
// past its end are not found, on every try, like sectors that never read.
// ddrescuelog (GNU ddrescue's own tool) reads every map the program writes.
#include "e2e/pty_fixture.h"
#include "e2e/run.h"
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const size_t Disk1440 = 1474560;
const std::string Failed = "Error processing disk(s)!\n";

std::string Marker(size_t bytes) {
  std::string marker;
  while (marker.size() < bytes)
    marker += "VARNOK:BADSECTOR";
  return marker.substr(0, bytes);
}

// A damaged disk: track 79, side 1 from sector 4 on is missing.
std::vector<uint8_t> Damaged(uint8_t seed) {
  std::vector<uint8_t> disk = PatternImage(Disk1440, seed);
  disk.resize(Disk1440 - 15 * 512);
  return disk;
}

// What a rescue of Damaged() makes of it: the marker in the missing sectors.
std::vector<uint8_t> RescuedImage(uint8_t seed) {
  std::vector<uint8_t> image = Damaged(seed);
  const std::string marker = Marker(15 * 512);
  image.insert(image.end(), marker.begin(), marker.end());
  return image;
}

// The blocks of a map: (offset, size, status).
struct TBlock {
  uint32_t pos, size;
  char status;
};

// The blocks of a map's text, after its comments and its status line.
std::vector<TBlock> Blocks(const std::vector<uint8_t>& map) {
  std::vector<TBlock> blocks;
  std::string text(map.begin(), map.end());
  bool statusLine = true;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (line.empty() || line[0] == '#')
      continue;
    if (statusLine) {
      statusLine = false;
      continue;
    }
    unsigned pos, size;
    char status;
    if (sscanf(line.c_str(), "%x %x %c", &pos, &size, &status) == 3)
      blocks.push_back({pos, size, status});
  }
  return blocks;
}

class RescueRun : public ::testing::Test {
protected:
  TTempDir tmp;
  std::string disk = tmp.Path("drive-a.img");
  std::string last;

  TRunResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    return RunOn(disk, args, input);
  }
  TRunResult RunOn(const std::string& drive, const std::vector<std::string>& args,
                   const std::string& input = "") {
    TRunOptions options;
    options.env["VARNOK_DRIVE_A"] = drive;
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
  EXPECT_EQ(r.out, lines + "Sectors read: 2865, recovered by retries: 3, still bad: 15\n");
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

// A plain -r that replaces a rescued image takes its map away, once the
// user has said yes: the map describes the image that was there. A map
// left beside another image all the same (put there by hand, or by a tool
// that does not know of it) is refused with that image, the image holding
// data where the map says unread, or lacking what it says read.
TEST_F(RescueRun, PlainReadOverARescuedImageTakesItsMapAway) {
  const std::string image = tmp.Path("out.img"), map = tmp.Path("out.img.map");
  WriteFile(disk, Damaged(5));
  ASSERT_EQ(Run({"-r", "--rescue", "out.img"}).status, 1) << last;
  const std::vector<uint8_t> rescuedMap = ReadFile(map);

  const std::vector<uint8_t> other = PatternImage(Disk1440, 9);
  WriteFile(disk, other);
  TRunResult r = Run({"-r", "out.img"}, "n");
  EXPECT_EQ(r.err, "File out.img already exists. Shall I overwrite it? (y/N)No\n" + Failed) << last;
  EXPECT_EQ(ReadFile(map), rescuedMap) << "the map went before the answer";
  EXPECT_EQ(ReadFile(image), RescuedImage(5));
  r = Run({"-r", "out.img"}, "y");
  EXPECT_EQ(r.status, 0) << last;
  EXPECT_EQ(ReadFile(image), other);
  EXPECT_FALSE(FileExists(map));

  WriteFile(map, rescuedMap);
  r = Run({"-r", "--rescue", "out.img"});
  EXPECT_EQ(r.err, "out.img holds data in track 79, side 1, sector 4, which its map out.img.map "
                   "calls unread: refused\n" +
                       Failed)
      << last;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(image), other);
  EXPECT_EQ(ReadFile(map), rescuedMap);

  // A plain read that fails part way takes the map away all the same; put
  // back, it is refused beside the shorter image.
  std::vector<uint8_t> cut = other;
  cut.resize(60 * 9216 + 512);
  WriteFile(disk, cut);
  r = Run({"-r", "out.img"}, "y");
  EXPECT_EQ(r.err, "File out.img already exists. Shall I overwrite it? (y/N)Yes\n"
                   "Error reading side 0, track 30\n" +
                       Failed)
      << last;
  EXPECT_FALSE(FileExists(map));
  WriteFile(map, rescuedMap);
  r = Run({"-r", "--rescue", "out.img"});
  EXPECT_EQ(r.err,
            "out.img holds 552960 bytes, but its map and format 1440 say 1474560: refused\n" +
                Failed)
      << last;
}

// ddrescue does not make its image longer than what it read: the image and
// map of an unfinished ddrescue serve as they are, the image made full size
// with the marker. Where ddrescue read nothing inside the image, it holds
// zeros.
TEST_F(RescueRun, DdrescueImageAndMapServe) {
  const std::vector<uint8_t> whole = PatternImage(Disk1440, 7);
  WriteFile(disk, whole);
  const struct {
    const char* name;
    const char* options;
    size_t size;   // of the image ddrescue leaves
    unsigned rest; // sectors the rescue reads
  } cases[] = {
      {"the last 576 sectors left out", "-s 1179648", 1179648, 576},
      {"the first 128 sectors left out", "-i 65536", Disk1440, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    ASSERT_EQ(Shell("cd '" + tmp.Dir() + "' && rm -f g.img g.img.map && ddrescue -q " + c.options +
                        " drive-a.img g.img g.img.map",
                    &out),
              0)
        << out;
    ASSERT_EQ(ReadFile(tmp.Path("g.img")).size(), c.size);
    TRunResult r = Run({"-r", "--rescue", "g.img"});
    EXPECT_EQ(r.err, "Disk(s) successfully processed\n") << last;
    EXPECT_EQ(r.out, "Sectors read: " + std::to_string(c.rest) +
                         ", recovered by retries: 0, still bad: 0\n");
    EXPECT_EQ(ReadFile(tmp.Path("g.img")), whole);
    int status;
    Ddrescuelog("-D", tmp.Path("g.img.map"), status);
    EXPECT_EQ(status, 0);
  }
}

// An empty drive answers 80h: the pass ends at once, in the words of -r,
// and leaves every sector for a later one. A blank disk answers that it
// has no sectors: each track side gets one round of single reads, and the
// report counts the sides.
TEST_F(RescueRun, NoDiskEndsThePassAndABlankOneIsReportedUnformatted) {
  TRunResult r = RunOn("", {"-r", "--rescue", "out.img"});
  EXPECT_EQ(r.err, "Drive A: no disk\nError reading side 0, track 0\n" + Failed) << last;
  EXPECT_EQ(r.out, "Sectors read: 0, recovered by retries: 0, still bad: 0, not tried yet: 2880\n");
  EXPECT_EQ(r.status, 1);

  const std::string blank = tmp.Path("blank.img"); // no file: a disk never formatted
  r = RunOn(blank, {"-r", "--rescue", "b.img"});
  EXPECT_EQ(r.err, Failed) << last;
  const std::string counts = r.out.substr(r.out.rfind("Sectors"));
  EXPECT_EQ(counts, "Sectors read: 0, recovered by retries: 0, still bad: 2880, unformatted "
                    "track sides: 160\n");

  // The disk in the drive after all: the pass asks nothing and reads it.
  WriteFile(disk, PatternImage(Disk1440, 3));
  r = Run({"-r", "--rescue", "out.img"});
  EXPECT_EQ(r.err, "Disk(s) successfully processed\n") << last;
  EXPECT_EQ(r.out, "Sectors read: 2880, recovered by retries: 0, still bad: 0\n");
  EXPECT_EQ(ReadFile(tmp.Path("out.img")), PatternImage(Disk1440, 3));
}

// A map that cannot be written leaves no temporary file behind.
TEST_F(RescueRun, MapThatCannotBeSavedLeavesNoTemporaryFile) {
  WriteFile(disk, PatternImage(Disk1440, 5));
  const std::string temporary = tmp.Path("out.img.map.tmp");
  ASSERT_EQ(symlink("/dev/full", temporary.c_str()), 0); // every write fails: no room
  TRunResult r = Run({"-r", "--rescue", "out.img"});
  EXPECT_EQ(r.err, "Error while writing map file out.img.map.tmp!\n" + Failed) << last;
  EXPECT_EQ(r.status, 1);
  struct stat st;
  EXPECT_NE(lstat(temporary.c_str(), &st), 0);
  EXPECT_FALSE(FileExists(tmp.Path("out.img.map")));
}

// SIGKILL anywhere in a pass, with the map saved many times in it (the
// clock runs fast): the map on the medium never claims a sector the image
// does not hold, and the next pass makes the image whole.
TEST_F(RescueRun, KilledAnywhereTheMapStillFitsItsImage) {
  const std::vector<uint8_t> damaged = Damaged(11), rescued = RescuedImage(11);
  WriteFile(disk, damaged);
  const std::map<std::string, std::string> env = {
      {"VARNOK_DRIVE_A", disk},
      {"LD_PRELOAD", VARNOK_FASTCLOCK},
      {"VARNOK_CLOCK_RATE", "30000"}, // the map about every millisecond
      {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  const std::string image = tmp.Path("out.img"), map = tmp.Path("out.img.map");
  auto start = [&]() -> pid_t {
    std::vector<std::string> e = TestEnvironment(env);
    std::string argv0 = "varnok";
    std::vector<std::string> args = {"-r", "--rescue", "out.img"};
    std::vector<char*> argv = CStrings(args, &argv0), envp = CStrings(e);
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0), dup2(null, 1), dup2(null, 2);
      if (chdir(tmp.Dir().c_str()) == 0)
        execve(VARNOK_BINARY, argv.data(), envp.data());
      _exit(127);
    }
    return pid;
  };
  auto clear = [&] {
    for (const char* name : {"out.img", "out.img.map", "out.img.map.tmp"})
      unlink(tmp.Path(name).c_str());
  };

  // How long a whole pass takes here, with all its saves.
  clear();
  auto began = std::chrono::steady_clock::now();
  pid_t pid = start();
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  const long pass = long(std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - began)
                             .count());
  ASSERT_EQ(ReadFile(image), rescued);

  const unsigned seed = unsigned(std::random_device()());
  std::mt19937 random(seed);
  // Ten kills, and more (up to forty) until one has come between two saves
  // of the map, which a loaded machine may take longer to hit.
  const int Kills = 10, MostKills = 40;
  int midway = 0; // kills that left a map of part of the disk
  for (int k = 0; k < Kills || (midway == 0 && k < MostKills); k++) {
    // Every other kill comes after the first map is there, the rest at
    // any time from the start.
    const bool afterASave = k % 2 == 1;
    const long delay =
        afterASave ? long(random() % unsigned(pass / 3 + 1))
                   : pass * (k % Kills) / Kills + long(random() % unsigned(pass / Kills + 1));
    SCOPED_TRACE("seed " + std::to_string(seed) + ", killed " + std::to_string(delay) + " us " +
                 (afterASave ? "after the first save" : "after the start") + " of a pass of " +
                 std::to_string(pass) + " us");
    clear();
    pid = start();
    for (int waited = 0; afterASave && !FileExists(map) && waited < 5000000; waited += 100)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);

    const bool mapped = FileExists(map);
    if (mapped) {
      const std::vector<uint8_t> got = ReadFile(image);
      const std::vector<TBlock> blocks = Blocks(ReadFile(map));
      ASSERT_FALSE(blocks.empty());
      EXPECT_EQ(blocks.back().pos + blocks.back().size, Disk1440);
      bool untried = false;
      for (const TBlock& b : blocks) {
        untried = untried || b.status == '?';
        if (b.status == '?')
          continue;
        ASSERT_LE(b.pos + b.size, got.size()) << "the map describes what the image lacks";
        EXPECT_TRUE(
            std::equal(got.begin() + b.pos, got.begin() + b.pos + b.size, rescued.begin() + b.pos))
            << "block at " << b.pos << " (" << b.status << ") is not what the map says";
      }
      midway += untried && blocks.front().status == '+';
    }
    TRunResult r = Run({"-r", "--rescue", "out.img"}, "y");
    EXPECT_EQ(r.status, 1) << last;
    EXPECT_NE(r.out.find("still bad: 15\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(image), rescued) << (mapped ? "with a map" : "without a map");
  }
  EXPECT_GT(midway, 0) << "no kill came between two saves of the map";
}

// Ctrl-C while the open of a map that is a FIFO waits is the abort key
// there, as for an image file.
class RescueTerminal : public TPtyDiskTest {};

TEST_F(RescueTerminal, CtrlCWhileTheMapWaitsAborts) {
  ASSERT_EQ(mkfifo(dir.Path("out.img.map").c_str(), 0600), 0);
  WriteFile(dir.Path("out.img"), PatternImage(DiskBytes, 1));
  TPty pty({"-r", "--rescue", "out.img"}, Options());
  ASSERT_TRUE(pty.Started());
  ASSERT_TRUE(WaitsInSyscall(pty.Pid(), SYS_openat));
  pty.Send("\x03");
  EXPECT_EQ(pty.Wait(), 1) << pty.Output();
  std::vector<std::string> lines = ScreenLines(pty.Output());
  ASSERT_GE(lines.size(), 3u) << pty.Output();
  // The terminal itself may have echoed ^C in front.
  const std::string& abort = lines[lines.size() - 3];
  EXPECT_TRUE(abort == "Aborting due to user intervention" ||
              abort == "^CAborting due to user intervention")
      << pty.Output();
  EXPECT_EQ(lines[lines.size() - 2], "Error processing disk(s)!");
  EXPECT_EQ(ReadFile(dir.Path("out.img")), PatternImage(DiskBytes, 1));
}

} // namespace
