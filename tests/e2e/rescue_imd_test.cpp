// SPDX-License-Identifier: MIT
// Rescue passes into IMD files on a virtual drive whose disk file ends
// early (the sectors past its end are not found on any try), judged by
// libdsk's dsktrans: it finds errors on exactly the sectors the rescue could
// not read, and turns the file of the last pass into the disk.
#include "e2e/run.h"
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace {

const size_t Disk1440 = 1474560;
const std::string Failed = "Error processing disk(s)!\n";
const std::string Done = "Disk(s) successfully processed\n";

typedef std::tuple<int, int, int> TAddress; // track, side, sector

// The sectors of a 1.44 MB disk from number `first` (0 = track 0, side 0,
// sector 1) on.
std::set<TAddress> From(unsigned first) {
  std::set<TAddress> s;
  for (unsigned lba = first; lba < 2880; lba++)
    s.insert({int(lba / 36), int(lba / 18 % 2), int(lba % 18 + 1)});
  return s;
}

class ImdRescueRun : public ::testing::Test {
protected:
  TTempDir tmp;
  std::string disk = tmp.Path("drive-a.img"), file = tmp.Path("out.imd");
  std::string last;

  TRunResult Run(const std::vector<std::string>& args) {
    TRunOptions options;
    options.env["VARNOK_DRIVE_A"] = disk;
    options.cwd = tmp.Dir();
    last = Describe(args, options);
    return RunVarnok(args, options);
  }

  // A pass into out.imd on its own, its output nowhere.
  pid_t Start() {
    std::vector<std::string> e = TestEnvironment({{"VARNOK_DRIVE_A", disk}});
    std::string argv0 = "varnok";
    std::vector<std::string> args = {"-r", "--rescue", "out.imd"};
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
  }

  // dsktrans reading the file sector by sector into a raw image, read
  // errors ignored: the sectors it found none for, from its progress line
  // before each error.
  std::set<TAddress> LibdskErrors(std::vector<uint8_t>& raw) {
    std::string out;
    const std::string into = tmp.Path("libdsk.img");
    EXPECT_EQ(Shell("dsktrans -itype imd '" + file + "' -otype raw -format ibm1440 -stubborn '" +
                        into + "' 2>&1",
                    &out),
              0)
        << out;
    raw = ReadFile(into);
    std::set<TAddress> errors;
    std::istringstream lines(out);
    std::string line, progress;
    while (std::getline(lines, line, '\r')) {
      std::istringstream parts(line);
      for (std::string piece; std::getline(parts, piece, '\n');) {
        int c, h, s;
        if (sscanf(piece.c_str(), "Cyl %d/%*d Head %d/%*d Sector %d", &c, &h, &s) == 3)
          progress = piece;
        else if (piece.starts_with("Ignored read error") &&
                 sscanf(progress.c_str(), "Cyl %d/%*d Head %d/%*d Sector %d", &c, &h, &s) == 3)
          errors.insert({c - 1, h - 1, s});
      }
    }
    return errors;
  }
};

TEST_F(ImdRescueRun, TwoPassesAndLibdskAgrees) {
  std::string out;
  ASSERT_EQ(Shell("command -v dsktrans", &out), 0) << "libdsk-utils missing (scripts/deps.sh)";
  const std::vector<uint8_t> whole = PatternImage(Disk1440, 5);
  // Track 79, side 1 from sector 4 on is missing: 15 sectors.
  WriteFile(disk, std::vector<uint8_t>(whole.begin(), whole.end() - 15 * 512));
  TRunResult r = Run({"-r", "--rescue", "out.imd"});
  EXPECT_EQ(r.status, 1) << last;
  EXPECT_EQ(r.err, Failed) << last;
  std::string lines;
  for (int s = 4; s <= 18; s++)
    lines += "Track 79, side 1, sector " + std::to_string(s) + " is unreadable\n";
  EXPECT_EQ(r.out, lines + "Sectors read: 2865, recovered by retries: 3, still bad: 15\n");
  EXPECT_FALSE(FileExists(file + ".tmp"));
  EXPECT_FALSE(FileExists(file + ".map")) << "an IMD file is its own map";

  std::vector<uint8_t> raw;
  EXPECT_EQ(LibdskErrors(raw), From(2880 - 15));
  ASSERT_EQ(raw.size(), Disk1440);
  EXPECT_TRUE(std::equal(whole.begin(), whole.end() - 15 * 512, raw.begin()));

  // The missing sectors are back, and every other sector of the disk is
  // another: only what the file lacks is read again.
  std::vector<uint8_t> other = PatternImage(Disk1440, 6);
  std::copy(whole.end() - 15 * 512, whole.end(), other.end() - 15 * 512);
  WriteFile(disk, other);
  r = Run({"-r", "--rescue", "out.imd"});
  EXPECT_EQ(r.status, 0) << last;
  EXPECT_EQ(r.err, Done) << last;
  EXPECT_EQ(r.out, "Sectors read: 15, recovered by retries: 0, still bad: 0\n");
  EXPECT_EQ(LibdskErrors(raw), std::set<TAddress>{});
  EXPECT_EQ(raw, whole);

  WriteFile(disk, whole);
  r = Run({"-c", "out.imd"});
  EXPECT_EQ(r.status, 0) << last;
  EXPECT_EQ(r.err, Done) << last;
}

// SIGKILL anywhere in a later pass: the file under the name is the last
// pass's, byte for byte, or the new one whole; the next pass goes on.
TEST_F(ImdRescueRun, KilledAnywhereTheLastFileStandsWhole) {
  const std::vector<uint8_t> whole = PatternImage(Disk1440, 8);
  // First a 720 KB disk's file in the drive: sectors 10 to 18 are not found.
  WriteFile(disk, std::vector<uint8_t>(whole.begin(), whole.begin() + Disk1440 / 2));
  ASSERT_EQ(Run({"-r", "--rescue", "out.imd"}).status, 1) << last;
  const std::vector<uint8_t> first = ReadFile(file);
  WriteFile(disk, whole);

  // How long the pass takes here; its file is the one a whole pass makes.
  auto began = std::chrono::steady_clock::now();
  pid_t pid = Start();
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const long pass = long(std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - began)
                             .count());
  const std::vector<uint8_t> second = ReadFile(file);
  ASSERT_NE(second, first);

  const unsigned seed = unsigned(std::random_device()());
  std::mt19937 random(seed);
  const int Kills = 12;
  int cut = 0; // kills that left the first pass's file
  for (int k = 0; k < Kills; k++) {
    const long delay = pass * k / Kills + long(random() % unsigned(pass / Kills + 1));
    SCOPED_TRACE("seed " + std::to_string(seed) + ", killed " + std::to_string(delay) +
                 " us after the start of a pass of " + std::to_string(pass) + " us");
    WriteFile(file, first);
    pid = Start();
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::vector<uint8_t> left = ReadFile(file);
    ASSERT_TRUE(left == first || left == second) << "the file is neither pass's";
    cut += left == first;
    TRunResult r = Run({"-r", "--rescue", "out.imd"});
    EXPECT_EQ(r.status, 0) << last;
    EXPECT_EQ(ReadFile(file), second);
  }
  EXPECT_GT(cut, 0) << "no kill came before the end of a pass";
}

// Ctrl-C (SIGINT) anywhere in a later pass: the pass stops, and the file it
// leaves holds what it read and the rest as the last pass left it, with no
// temporary file beside it. (A SIGINT before the program has set up its
// handling, or after the end of the pass, ends it at once.)
TEST_F(ImdRescueRun, InterruptedAnywhereThePassIsSaved) {
  std::string out;
  ASSERT_EQ(Shell("command -v dsktrans", &out), 0) << "libdsk-utils missing (scripts/deps.sh)";
  const std::vector<uint8_t> whole = PatternImage(Disk1440, 12);
  WriteFile(disk, std::vector<uint8_t>(whole.begin(), whole.begin() + Disk1440 / 2 + 512));
  ASSERT_EQ(Run({"-r", "--rescue", "out.imd"}).status, 1) << last;
  const std::vector<uint8_t> first = ReadFile(file);
  WriteFile(disk, whole);
  // How long a pass takes here.
  auto began = std::chrono::steady_clock::now();
  int status;
  pid_t pid = Start();
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const long pass = long(std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - began)
                             .count());
  const std::set<TAddress> unread = From(1441);
  // The new file grows by a track side at a time as the walk goes on.
  auto size = [&](const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1L;
  };

  const unsigned seed = unsigned(std::random_device()());
  std::mt19937 random(seed);
  const int Interrupts = 8;
  int midway = 0; // passes stopped with part of what they could read read
  for (int k = 0; k < Interrupts; k++) {
    // Every other interrupt comes while the walk writes the new file: the
    // program is stopped there (SIGSTOP), interrupted and continued. The
    // rest come at any time from the start.
    const bool inTheWalk = k % 2 == 1;
    const long delay = pass * k / Interrupts + long(random() % unsigned(pass / Interrupts + 1));
    SCOPED_TRACE(
        "seed " + std::to_string(seed) + ", interrupted " +
        (inTheWalk ? std::string("in the walk") : std::to_string(delay) + " us after the start") +
        " of a pass of " + std::to_string(pass) + " us");
    WriteFile(file, first);
    pid = Start();
    if (inTheWalk) {
      // Past the half that the last pass read, where this one reads.
      const long from = long(Disk1440 / 2) + 10000 + long(random() % (Disk1440 / 2 - 20000));
      for (int waited = 0; size(file + ".tmp") < from && waited < 5000000; waited += 20)
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      kill(pid, SIGSTOP);
      kill(pid, SIGINT);
      kill(pid, SIGCONT);
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      kill(pid, SIGINT);
    }
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Before the program took the signal over, or after it gave it back.
    const bool outside = WIFSIGNALED(status);
    if (outside) {
      ASSERT_EQ(WTERMSIG(status), SIGINT);
      if (ReadFile(file) == first)
        continue;
    }
    EXPECT_FALSE(FileExists(file + ".tmp"));
    std::vector<uint8_t> raw;
    const std::set<TAddress> errors = LibdskErrors(raw);
    ASSERT_EQ(raw.size(), Disk1440);
    for (const TAddress& a : errors)
      ASSERT_TRUE(unread.count(a)) << "a sector the last pass had read is missing";
    for (unsigned lba = 0; lba < 2880; lba++) {
      const TAddress a{int(lba / 36), int(lba / 18 % 2), int(lba % 18 + 1)};
      if (!errors.count(a)) {
        ASSERT_TRUE(std::equal(whole.begin() + lba * 512, whole.begin() + (lba + 1) * 512,
                               raw.begin() + lba * 512))
            << "sector " << lba << " is not the disk's";
      }
    }
    if (outside) {
      EXPECT_TRUE(errors.empty()) << "the pass ended by the signal left its file";
    } else if (!errors.empty()) {
      EXPECT_EQ(WEXITSTATUS(status), 1);
    }
    midway += !errors.empty() && errors.size() < unread.size();
  }
  EXPECT_GT(midway, 0) << "no interrupt came in the middle of a pass";
}

// Refused in one line before the drive is touched: a file of that name that
// is no IMD, and a format IMD has no mode for.
TEST_F(ImdRescueRun, RefusedBeforeTheDrive) {
  WriteFile(disk, PatternImage(Disk1440, 1));
  WriteFile(file, PatternImage(4096, 2));
  TRunResult r = Run({"-r", "--rescue", "out.imd"});
  EXPECT_EQ(r.err, "out.imd is no IMD file\n" + Failed) << last;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(file), PatternImage(4096, 2));
  r = Run({"-r", "--rescue", "-f", "2880", "new.imd"});
  EXPECT_EQ(r.err, "Warning: Format 2880 KB is not officially implemented!\n"
                   "An IMD file cannot hold a 2880 KB disk: it has no mode for 1000 kbit/s\n" +
                       Failed)
      << last;
  EXPECT_FALSE(FileExists(tmp.Path("new.imd")) || FileExists(tmp.Path("new.imd.tmp")));
}

} // namespace
