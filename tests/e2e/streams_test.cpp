// SPDX-License-Identifier: MIT
// The standard streams as a shell may hand them over: standard output that
// cannot be written (a full device, a closed descriptor), and descriptors
// 0, 1 and 2 closed when the program starts.
#include "e2e/run.h"
#include <gtest/gtest.h>

namespace {

constexpr size_t DiskBytes = 1474560;
const std::string Failed = "Error processing disk(s)!\n";
const std::string Defaults =
    "Drive not specified. Assuming A:.\nFormat not specified. Assuming 1440K.\n";
const std::string Prompt =
    "--- Press <SPACE> or <ENTER> for proceeding, or <ESC> for aborting ---\n";
const std::string NoSpace = "Cannot write to standard output: No space left on device\n";
const std::string BadFd = "Cannot write to standard output: Bad file descriptor\n";

class StreamTest : public ::testing::Test {
protected:
  void SetUp() override {
    WriteFile(Disk(), PatternImage(DiskBytes));
    WriteFile(dir.Path("diff.img"), PatternImage(DiskBytes, 1)); // every sector differs
    WriteFile(dir.Path("same.img"), PatternImage(DiskBytes));
  }
  std::string Disk() const { return dir.Path("disk.img"); }
  TRunOptions Options() const {
    TRunOptions options;
    options.env["VARNOK_DRIVE_A"] = Disk();
    options.cwd = dir.Dir();
    return options;
  }
  TTempDir dir;
};

// Whatever standard output was to carry (the comparison report, the verbose
// heading, the echo of a key, the version), a write that fails makes the run
// fail with one line naming standard output: a comparison whose report is
// lost must not look like one that found no difference.
TEST_F(StreamTest, StandardOutputThatCannotBeWrittenFailsTheRun) {
  const struct {
    std::vector<std::string> args;
    std::string stdoutPath;
    std::vector<int> closed;
    std::string input;
    std::string err;
  } cases[] = {
      {{"-c", "diff.img"}, "/dev/full", {}, "", NoSpace + Failed},
      {{"-v", "-c", "same.img"}, "/dev/full", {}, "", Defaults + NoSpace + Failed},
      {{"--version"}, "/dev/full", {}, "", NoSpace},
      {{"-r", "a.img", "b.img"}, "/dev/full", {}, " ", Prompt + NoSpace + Failed}, // the last
  };
  for (const auto& c : cases) {
    Shell("rm -f '" + dir.Path("a.img") + "' '" + dir.Path("b.img") + "'");
    TRunOptions options = Options();
    options.stdoutPath = c.stdoutPath;
    options.closed = c.closed;
    options.input = c.input;
    SCOPED_TRACE(Describe(c.args, options));
    TRunResult r = RunVarnok(c.args, options);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
  // The key echo that failed stopped the last run before its second disk.
  EXPECT_TRUE(FileExists(dir.Path("a.img")));
  EXPECT_FALSE(FileExists(dir.Path("b.img")));
}

// A closed descriptor 0, 1 or 2 is filled before the program opens anything,
// so that none of its own files (the pipe that wakes a wait for a key, an
// image file) takes that number: a closed standard input is an input that
// has ended, and answers like ESC; a closed standard output cannot be
// written. (Not under valgrind, whose own files take the closed numbers.)
TEST_F(StreamTest, ClosedStandardDescriptorsAreFilledFirst) {
  WriteFile(dir.Path("ex.img"), {});
  const struct {
    std::vector<std::string> args;
    std::vector<int> closed;
    std::string err, out;
    std::vector<std::string> made, notMade;
  } cases[] = {
      {{"-r", "ex.img"},
       {0},
       "File ex.img already exists. Shall I overwrite it? (y/N)No\n" + Failed,
       "",
       {},
       {}},
      {{"-r", "k1.img", "k2.img"},
       {0},
       Prompt + "Aborting due to user intervention!\n" + Failed,
       "27\n",
       {"k1.img"},
       {"k2.img"}},
      // Standard output closed as well: the verbose heading cannot be
      // written, and no disk is read.
      {{"-v", "-r", "k1.img", "k2.img", "k3.img"},
       {0, 1},
       Defaults + BadFd + Failed,
       "",
       {},
       {"k1.img", "k2.img", "k3.img"}},
      {{"-c", "diff.img"}, {1}, BadFd + Failed, "", {}, {}},
      {{"-c", "same.img"}, {2}, "", "", {}, {}},
  };
  for (const auto& c : cases) {
    Shell("rm -f '" + dir.Dir() + "'/k*.img");
    TRunOptions options = Options();
    options.closed = c.closed;
    SCOPED_TRACE(Describe(c.args, options));
    TRunResult r = RunVarnok(c.args, options);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    for (const std::string& name : c.made)
      EXPECT_EQ(ReadFile(dir.Path(name)), ReadFile(Disk())) << name;
    for (const std::string& name : c.notMade)
      EXPECT_FALSE(FileExists(dir.Path(name))) << name;
  }
  EXPECT_EQ(ReadFile(dir.Path("ex.img")).size(), 0u);
}

} // namespace
