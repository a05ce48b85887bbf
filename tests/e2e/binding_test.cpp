// SPDX-License-Identifier: MIT
// Drive bindings that name no usable drive.
#include "e2e/run.h"
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    n++;
  return n;
}

// A device node whose driver is not loaded is missing from /dev. It is a
// drive that does not respond, never a file made there and then reported as
// a formatted disk.
TEST(DriveBinding, AMissingDeviceNodeIsADriveThatDoesNotRespond) {
  TTempDir tmp;
  const std::string node = "/dev/varnok-missing-fd" + std::to_string(getpid());
  ASSERT_FALSE(FileExists(node));
  WriteFile(tmp.Path("image.img"), PatternImage(1474560));
  const std::vector<std::vector<std::string>> runs = {
      {"-F"}, {"-C"}, {"-I"}, {"-w", "image.img"}, {"-r", "out.img"}, {"-w", "-F", "image.img"}};
  for (const std::vector<std::string>& args : runs) {
    TRunOptions options;
    options.env["VARNOK_DRIVE_A"] = node;
    options.cwd = tmp.Dir();
    const std::string how = Describe(args, options);
    const TRunResult r = RunVarnok(args, options);
    const bool made = FileExists(node);
    if (made)
      unlink(node.c_str());
    EXPECT_FALSE(made) << how;
    EXPECT_EQ(r.status, 1) << how;
    EXPECT_EQ(Count(r.err, "Drive A: cannot open " + node + ": No such file or directory\n"), 1u)
        << how << "\n"
        << r.err;
    EXPECT_EQ(Count(r.err, "successfully"), 0u) << how << "\n" << r.err;
  }
}

// /dev/shm is where a RAM disk's image files are kept: a regular file
// there is a virtual diskette like any other, read and formatted.
TEST(DriveBinding, ARegularFileUnderDevIsAVirtualDiskette) {
  TTempDir tmp;
  const std::string image = "/dev/shm/varnok-binding-" + std::to_string(getpid()) + ".img";
  const std::vector<uint8_t> content = PatternImage(1474560, 3);
  WriteFile(image, content);
  ASSERT_EQ(ReadFile(image), content) << "no /dev/shm to write to";
  TRunOptions options;
  options.env["VARNOK_DRIVE_A"] = image;
  options.cwd = tmp.Dir();
  const TRunResult read = RunVarnok({"-r", "copy.img"}, options);
  const TRunResult format = RunVarnok({"-F"}, options);
  const std::vector<uint8_t> formatted = ReadFile(image);
  unlink(image.c_str());
  EXPECT_EQ(read.err, "Disk(s) successfully processed\n") << Describe({"-r", "copy.img"}, options);
  EXPECT_EQ(ReadFile(tmp.Path("copy.img")), content);
  EXPECT_EQ(format.err, "Disk successfully formatted.") << Describe({"-F"}, options);
  ASSERT_EQ(formatted.size(), content.size());
  EXPECT_EQ(formatted.back(), 0xF6);
}

// A file that is neither an image file nor a block device is refused in
// one line that names it, and the drive answers like one without a disk:
// nothing is opened, waited for or made.
TEST(DriveBinding, AFileThatIsNoImageAndNoDriveIsRefusedInOneLine) {
  TTempDir tmp;
  ASSERT_EQ(mkfifo(tmp.Path("fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {"/dev/null", "Not a regular file"},
      {"/dev/shm", "Is a directory"},
      {tmp.Path("fifo"), "Not a regular file"},
  };
  const struct {
    std::vector<std::string> args;
    std::string err;
  } runs[] = {
      {{"-r", "out.img"}, "Error reading side 0, track 0\nError processing disk(s)!\n"},
      {{"-F"},
       "Error formatting track 79, side 1.\n"
       "Error formatting disk."},
  };
  for (const auto& c : cases) {
    for (const auto& run : runs) {
      TRunOptions options;
      options.env["VARNOK_DRIVE_A"] = c.path;
      options.cwd = tmp.Dir();
      const TRunResult r = RunVarnok(run.args, options);
      EXPECT_EQ(r.err, "Drive A: " + c.path + ": " + c.reason + "\n" + run.err)
          << Describe(run.args, options);
      EXPECT_EQ(r.status, 1) << Describe(run.args, options);
      unlink(tmp.Path("out.img").c_str());
    }
  }
}

} // namespace
