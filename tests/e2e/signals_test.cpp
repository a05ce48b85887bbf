// SPDX-License-Identifier: MIT
// SIGINT, SIGTERM and SIGHUP at every place a run can be waiting, on a
// pseudo-terminal: at each prompt, in the middle of a walk over the disk and
// right after the start. Whatever the signal and wherever it strikes, the
// terminal's settings are put back as they were found and the run ends with
// a status that is not 0.
#include "e2e/pty_fixture.h"
#include "e2e/run.h"
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

// Enough image files that the progress lines of their walks fill what the
// terminal buffers, so that the program blocks inside a walk.
constexpr int ManyDisks = 30;

enum TWaitPoint { AT_OVERWRITE_PROMPT, AT_NEXT_DISK_PROMPT, IN_A_WALK, RIGHT_AFTER_START };

const struct {
  TWaitPoint point;
  const char* name;
} WaitPoints[] = {
    {AT_OVERWRITE_PROMPT, "at the overwrite prompt"},
    {AT_NEXT_DISK_PROMPT, "at the between-disks prompt"},
    {IN_A_WALK, "in the middle of a walk"},
    {RIGHT_AFTER_START, "right after the start"},
};

const int Signals[] = {SIGINT, SIGTERM, SIGHUP};

bool Eventually(const std::function<bool()>& condition, int timeoutMs = 5000) {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (condition())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

bool KeyMode(const TPty& pty) {
  return !(pty.Modes().c_lflag & (ICANON | ECHO));
}

class SignalTest : public TPtyDiskTest {
protected:
  std::vector<std::string> ManyImages() const {
    std::vector<std::string> args = {"-r"};
    for (int i = 0; i < ManyDisks; i++)
      args.push_back("d" + std::to_string(i) + ".img");
    return args;
  }
  // Bytes of all image files read so far.
  size_t ImageBytes() const {
    size_t total = 0;
    for (int i = 0; i < ManyDisks; i++)
      total += ReadFile(dir.Path("d" + std::to_string(i) + ".img")).size();
    return total;
  }
};

TEST_F(SignalTest, EverySignalAnywhereLeavesTheTerminalAsItWasAndFails) {
  for (const auto& w : WaitPoints) {
    for (int signal : Signals) {
      SCOPED_TRACE(std::string(strsignal(signal)) + " " + w.name);
      Shell("rm -f '" + dir.Dir() + "'/*.img");
      WriteFile(Disk(), PatternImage(DiskBytes));
      std::string message; // what the program prints when it answers SIGINT
      std::unique_ptr<TPty> pty;

      switch (w.point) {
      case AT_OVERWRITE_PROMPT:
        WriteFile(dir.Path("a.img"), {'o', 'l', 'd'});
        pty = std::make_unique<TPty>(std::vector<std::string>{"-r", "a.img"}, Options());
        ASSERT_TRUE(pty->WaitFor(OverwritePrompt)) << pty->Output();
        ASSERT_TRUE(Eventually([&] { return KeyMode(*pty); }));
        message = "No\r\n"; // answered like ESC: not a yes
        break;
      case AT_NEXT_DISK_PROMPT:
        pty = std::make_unique<TPty>(std::vector<std::string>{"-r", "a.img", "b.img"}, Options());
        ASSERT_TRUE(pty->WaitFor(NextDiskPrompt)) << pty->Output();
        ASSERT_TRUE(Eventually([&] { return KeyMode(*pty); }));
        message = "\r\n27\r\nAborting due to user intervention!\r\n";
        break;
      case IN_A_WALK: {
        // The first image file exists, so the run waits at the overwrite
        // prompt until the keys are typed: a yes, then Spaces for the
        // prompts between the disks (the abort polls drop some of them).
        // Nothing reads the terminal meanwhile, so once its buffer is full
        // the program blocks writing a progress line, inside a walk.
        WriteFile(dir.Path("d0.img"), {'o', 'l', 'd'});
        pty = std::make_unique<TPty>(ManyImages(), Options());
        ASSERT_TRUE(pty->WaitFor(OverwritePrompt)) << pty->Output();
        ASSERT_TRUE(Eventually([&] { return KeyMode(*pty); }));
        ASSERT_TRUE(pty->Send("y" + std::string(3500, ' ')));
        size_t before = 0;
        bool blocked = false;
        for (int tries = 0; tries < 40 && !blocked; tries++) {
          before = ImageBytes();
          std::this_thread::sleep_for(std::chrono::milliseconds(250));
          blocked = before > 0 && ImageBytes() == before;
        }
        ASSERT_TRUE(blocked) << "the walks never stopped: " << ImageBytes() << " bytes";
        ASSERT_LT(before, size_t(ManyDisks) * DiskBytes) << "every disk was read";
        // Blocked between two track sides of one disk, not at a prompt.
        ASSERT_NE(before % DiskBytes, 0u) << "stopped at a disk boundary";
        ASSERT_EQ(before % TrackSideBytes, 0u);
        message = "Aborting due to user intervention\r\n";
        break;
      }
      case RIGHT_AFTER_START:
        pty = std::make_unique<TPty>(ManyImages(), Options());
        break;
      }
      ASSERT_TRUE(pty->Started());
      pty->Signal(signal);
      const int status = pty->Wait(20000);
      ASSERT_NE(status, -1) << "the program did not end in time";
      EXPECT_NE(status, 0);
      EXPECT_EQ(ModesText(pty->Modes()), ModesText(pty->ModesAtStart()))
          << "the terminal was not put back as it was found";
      if (w.point == RIGHT_AFTER_START)
        continue; // the signal may come before the program could answer it
      if (signal == SIGINT) {
        // Ctrl-C is a request to stop, answered where the program looks
        // for keys.
        EXPECT_EQ(status, 1);
        EXPECT_NE(pty->Output().find(message), std::string::npos) << pty->Output();
      } else {
        EXPECT_EQ(status, 128 + signal) << "the signal's own action ends the program";
      }
    }
  }
}

} // namespace
