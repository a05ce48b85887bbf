// SPDX-License-Identifier: MIT
// What the pseudo-terminal tests share: a 1.44 MB virtual disk with a
// pattern on it in drive A:, the prompts they wait for, and the wait for
// the program to read key by key.
#ifndef VARNOK_TESTS_E2E_PTY_FIXTURE_H
#define VARNOK_TESTS_E2E_PTY_FIXTURE_H

#include "e2e/pty.h"
#include "e2e/run.h"
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

constexpr size_t DiskBytes = 1474560;
constexpr size_t TrackSideBytes = 18 * 512;
inline const char OverwritePrompt[] = "Shall I overwrite it? (y/N)";
inline const char NextDiskPrompt[] =
    "--- Press <SPACE> or <ENTER> for proceeding, or <ESC> for aborting ---";

// Keys typed before the program reads key by key would be echoed and held
// back by the line discipline; wait until it has switched.
inline bool WaitForKeyMode(const TPty& pty) {
  for (int i = 0; i < 500; i++) {
    if (!(pty.Modes().c_lflag & (ICANON | ECHO)))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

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
