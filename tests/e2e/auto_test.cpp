// SPDX-License-Identifier: MIT
// --auto on a virtual diskette: a thread puts disks in and takes them out at
// the bound path while the program runs, each step once the program has
// shown (by its manifest or its log) that it is done with the disk before.
#include "e2e/pty.h"
#include "e2e/run.h"
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

const size_t DiskBytes = 1474560;

size_t LinesOf(const std::string& path) {
  std::ifstream in(path);
  size_t lines = 0;
  std::string line;
  while (std::getline(in, line))
    lines++;
  return lines;
}

// Until `path` has `lines` lines, at most 10 s.
bool WaitForLines(const std::string& path, size_t lines) {
  for (int i = 0; i < 1000; i++) {
    if (LinesOf(path) >= lines)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A disk goes in as a new file appearing whole at the path.
void Insert(const TTempDir& dir, const std::string& disk) {
  const std::string staged = dir.Path("staged.img");
  WriteFile(staged, ReadFile(dir.Path(disk)));
  ASSERT_EQ(rename(staged.c_str(), dir.Path("bound.img").c_str()), 0);
}

class AutoTest : public ::testing::Test {
protected:
  void SetUp() override {
    WriteFile(dir.Path("d1.img"), PatternImage(DiskBytes, 1));
    WriteFile(dir.Path("d2.img"), PatternImage(DiskBytes, 2));
    ASSERT_EQ(Shell("mkdir " + dir.Path("box")), 0);
    options.env["VARNOK_DRIVE_A"] = dir.Path("bound.img");
  }
  TTempDir dir;
  TRunOptions options;
};

// Removal, insertion and a replacement under the same name; numbering from
// one past the highest image there; the manifest, the log and the
// duplicate warning.
TEST_F(AutoTest, ReadsABoxOfDisksWithNoKey) {
  WriteFile(dir.Path("box/b-002.img"), {});
  WriteFile(dir.Path("box/b-005.img"), {}); // gaps are not filled
  const std::string manifest = dir.Path("box/SHA256SUMS"), log = dir.Path("box/log.json");
  Insert(dir, "d1.img"); // in the drive at the start: read at once
  std::thread swapper([&] {
    ASSERT_TRUE(WaitForLines(log, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(unlink(dir.Path("bound.img").c_str()), 0); // taken out
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Insert(dir, "d2.img");
    ASSERT_TRUE(WaitForLines(log, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Insert(dir, "d1.img"); // swapped with no empty moment: another inode
  });
  const TRunResult r =
      RunVarnok({"-r", "--auto", "--count", "3", "--log", log, dir.Path("box/b-###.img")}, options);
  swapper.join();
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* n : {"006", "007", "008"})
    EXPECT_EQ(ReadFile(dir.Path(std::string("box/b-") + n + ".img")).size(), DiskBytes) << n;
  EXPECT_EQ(ReadFile(dir.Path("box/b-006.img")), ReadFile(dir.Path("d1.img")));
  EXPECT_EQ(ReadFile(dir.Path("box/b-007.img")), ReadFile(dir.Path("d2.img")));
  EXPECT_EQ(ReadFile(dir.Path("box/b-008.img")), ReadFile(dir.Path("d1.img")));
  EXPECT_FALSE(FileExists(dir.Path("box/b-009.img")));
  std::string out;
  EXPECT_EQ(Shell("cd " + dir.Path("box") + " && sha256sum -c SHA256SUMS", &out), 0) << out;
  EXPECT_EQ(LinesOf(manifest), 3u);
  EXPECT_EQ(
      Shell("jq -r '[.disk, .outcome, .read, .bad, .drive, (.sha256 | length)] | @tsv' " + log,
            &out),
      0);
  EXPECT_EQ(out, "1\tdone\t2880\t0\tA:\t64\n2\tdone\t2880\t0\tA:\t64\n3\tdone\t2880\t0\tA:\t64\n");
  EXPECT_NE(r.err.find("\a" + dir.Path("box/b-008.img") + " is the same disk as b-006.img\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("b-007.img: 1440 KB, 2880 sectors read, 0 bad, SHA-256 "), std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("Disks: 3 done, 0 failed, 1 duplicated\n"), std::string::npos) << r.err;
}

// A box's manifest grows past any buffer: the disk is still found in one
// of a few thousand lines, the last one, with no line end after it.
TEST_F(AutoTest, FindsADuplicateAtTheEndOfALongManifest) {
  std::string digest;
  ASSERT_EQ(Shell("sha256sum < " + dir.Path("d1.img") + " | cut -c1-64 | tr -d '\\n'", &digest), 0);
  std::string text;
  for (int n = 0; n < 3000; n++) // other disks' digests: each differs from d1's in its last digit
    text += digest.substr(0, 63) + char(digest[63] == '0' ? '1' : '0') + "  old-" +
            std::to_string(n) + ".img\n";
  text += digest + " *an-old-name-" + std::string(300, 'x') + ".img";
  const std::string manifest = dir.Path("box/SHA256SUMS");
  WriteFile(manifest, std::vector<uint8_t>(text.begin(), text.end()));
  Insert(dir, "d1.img");
  const TRunResult r =
      RunVarnok({"-r", "--auto", "--count", "1", dir.Path("box/c-##.img")}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(" is the same disk as an-old-name-" + std::string(300, 'x') + ".img\n"),
            std::string::npos)
      << r.err.substr(0, 400);
  EXPECT_NE(r.err.find("Disks: 1 done, 0 failed, 1 duplicated\n"), std::string::npos);
}

// A disk that never comes: standard input at its end (or full of ESC bytes
// from a pipe) does not end the wait; SIGTERM does, as an abort. It comes
// late enough for a slow start under the sanitizers to be over, and only
// once: without --foreground, timeout sends it to its process group too.
TEST_F(AutoTest, WaitsForADiskThatNeverComesUntilTerminated) {
  const auto started = std::chrono::steady_clock::now();
  std::string out;
  const int status = Shell("printf '\\033\\033\\n' | VARNOK_DRIVE_A=" + dir.Path("bound.img") +
                               " timeout --foreground --preserve-status -s TERM 4 " VARNOK_BINARY
                               " -r --auto --count 1 " +
                               dir.Path("box/b-##.img"),
                           &out);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(status, 1) << out;
  EXPECT_GE(took, std::chrono::milliseconds(3900)) << out;
  EXPECT_NE(out.find("Disks: 0 done, 0 failed, 0 duplicated"), std::string::npos) << out;
  EXPECT_FALSE(FileExists(dir.Path("box/b-01.img")));
}

// A disk that fails keeps its image and its number, has a log record and
// no manifest line, and fails the run; names from the command line go in
// order, each after the disk before has left.
TEST_F(AutoTest, AFailedDiskIsRecordedAndFailsTheRun) {
  std::vector<uint8_t> cut = ReadFile(dir.Path("d1.img"));
  cut.resize(100 * 512);
  WriteFile(dir.Path("cut.img"), cut);
  Insert(dir, "cut.img");
  const std::string log = dir.Path("box/log.json");
  std::thread swapper([&] {
    ASSERT_TRUE(WaitForLines(log, 1));
    Insert(dir, "d2.img");
  });
  const TRunResult r = RunVarnok(
      {"-r", "--auto", "--log", log, dir.Path("box/x.img"), dir.Path("box/y.img")}, options);
  swapper.join();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(ReadFile(dir.Path("box/y.img")), ReadFile(dir.Path("d2.img")));
  EXPECT_TRUE(FileExists(dir.Path("box/x.img")));
  std::string out;
  EXPECT_EQ(Shell("jq -r '[.image, .outcome, (.sha256 // \"none\")] | @tsv' " + log, &out), 0);
  EXPECT_EQ(out.substr(0, out.find('\n')), dir.Path("box/x.img") + "\tfailed\tnone");
  EXPECT_EQ(LinesOf(dir.Path("box/SHA256SUMS")), 1u);
  EXPECT_NE(r.err.find("Disks: 1 done, 1 failed, 0 duplicated"), std::string::npos) << r.err;
}

// Many copies of one image: each disk put in is written.
TEST_F(AutoTest, WritesTheSameImageOntoEveryDisk) {
  Insert(dir, "d2.img");
  const std::string log = dir.Path("log.json");
  std::thread swapper([&] {
    ASSERT_TRUE(WaitForLines(log, 1));
    std::rename(dir.Path("bound.img").c_str(), dir.Path("copy1.img").c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    Insert(dir, "d2.img");
  });
  const TRunResult r =
      RunVarnok({"-w", "--auto", "--count", "2", "--log", log, dir.Path("d1.img")}, options);
  swapper.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Disk 1: written\nDisk 2: written\n");
  EXPECT_EQ(ReadFile(dir.Path("copy1.img")), ReadFile(dir.Path("d1.img")));
  EXPECT_EQ(ReadFile(dir.Path("bound.img")), ReadFile(dir.Path("d1.img")));
  EXPECT_FALSE(FileExists(dir.Path("SHA256SUMS")));
}

TEST(AutoOptions, WhatBelongsToAnAutoRunIsRefusedWithoutIt) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-r", "--count", "2", "x.img"}, "Option --count can only be used with --auto"},
      {{"-r", "--log", "l", "x.img"}, "Option --log can only be used with --auto"},
      {{"-r", "--manifest", "m", "x.img"}, "Option --manifest can only be used with --auto"},
      {{"-w", "--auto", "--manifest", "m", "x.img"}, "Option --manifest can only be used with -r"},
      {{"-r", "--auto", "--count", "0", "x.img"}, "Option --count needs a number of disks"},
      {{"-r", "--auto", "--count", "1x", "x.img"}, "Option --count needs a number of disks"},
      {{"-F", "--auto"}, "Option --auto can only be used with -r or -w"},
      {{"-r", "--auto"}, "Option --auto needs an image name or a name pattern with #"},
      {{"-w", "--auto", "x.img", "y.img"},
       "Option --auto with -w takes one image, written onto every disk"},
  };
  for (const auto& c : cases) {
    const TRunResult r = RunVarnok(c.args);
    EXPECT_EQ(r.status, 2) << Describe(c.args, {});
    EXPECT_NE(r.err.find(c.message), std::string::npos) << Describe(c.args, {}) << r.err;
  }
}

// On a terminal: the waiting line, ESC ending the run as a success, and
// Ctrl-C ending it as an abort with the terminal as it was and the
// manifest whole.
TEST_F(AutoTest, OnATerminalEscAndCtrlCEndTheWait) {
  for (const char* key : {"\x1b", "\x03"}) {
    SCOPED_TRACE(key[0] == 3 ? "Ctrl-C" : "ESC");
    unlink(dir.Path("box/SHA256SUMS").c_str());
    Shell("rm -f " + dir.Path("box/*.img"));
    Insert(dir, "d1.img");
    TPtyOptions po;
    po.env = options.env;
    TPty pty({"-r", "--auto", dir.Path("box/t-###.img")}, po);
    ASSERT_TRUE(pty.Started());
    ASSERT_TRUE(pty.WaitFor("Waiting for a disk in drive A: (ESC ends)")) << pty.Output();
    const auto sent = std::chrono::steady_clock::now();
    pty.Send(key);
    const int status = pty.Wait();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
    EXPECT_EQ(status, key[0] == 3 ? 1 : 0) << pty.Output();
    EXPECT_EQ(ModesText(pty.Modes()), ModesText(pty.ModesAtStart()));
    EXPECT_NE(pty.Output().find("Disks: 1 done, 0 failed, 0 duplicated"), std::string::npos)
        << pty.Output();
    std::string out;
    EXPECT_EQ(Shell("cd " + dir.Path("box") + " && sha256sum -c SHA256SUMS", &out), 0) << out;
  }
}

} // namespace
