// SPDX-License-Identifier: MIT
// What the pseudo-terminal tests share: a 1.44 MB virtual disk with a
// pattern on it in drive A:, and the prompts they wait for.
#ifndef VARNOK_TESTS_E2E_PTY_FIXTURE_H
#define VARNOK_TESTS_E2E_PTY_FIXTURE_H

#include "e2e/pty.h"
#include "e2e/run.h"
#include <gtest/gtest.h>

constexpr size_t DiskBytes = 1474560;
constexpr size_t TrackSideBytes = 18 * 512;
inline const char OverwritePrompt[] = "Shall I overwrite it? (y/N)";
inline const char NextDiskPrompt[] =
    "--- Press <SPACE> or <ENTER> for proceeding, or <ESC> for aborting ---";

class TPtyDiskTest : public ::testing::Test {
protected:
  void SetUp() override { WriteFile(Disk(), PatternImage(DiskBytes)); }
  std::string Disk() const { return dir.Path("disk.img"); }
  TPtyOptions Options() const {
    TPtyOptions options;
    options.env["VARNOK_DRIVE_A"] = Disk();
    options.cwd = dir.Dir();
    return options;
  }
  TTempDir dir;
};

#endif
