// SPDX-License-Identifier: MIT
// Drive bindings that name no usable drive.
#include "e2e/run.h"
#include <gtest/gtest.h>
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

} // namespace
