// SPDX-License-Identifier: MIT
// SIGINT, SIGTERM, SIGHUP, SIGUSR1 and SIGALRM at every place a run can be
// waiting, on a pseudo-terminal: at each prompt, in the middle of a walk over
// the disk and right after the start. Whatever the signal and wherever it
// strikes, the terminal's settings are put back as they were found, the
// progress line is gone, and the run ends with a status that is not 0.
#include "e2e/pty_fixture.h"
#include "e2e/run.h"
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// Enough image files that the run is still busy when the signal comes right
// after the start.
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

const int Signals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM};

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
};

TEST_F(SignalTest, EverySignalAnywhereLeavesTheTerminalAsItWasAndFails) {
  for (const auto& w : WaitPoints) {
    for (int signal : Signals) {
      SCOPED_TRACE(std::string(strsignal(signal)) + " " + w.name);
      Shell("rm -f '" + dir.Dir() + "'/*.img");
      WriteFile(Disk(), PatternImage(DiskBytes));
      std::string message; // what the program prints when it answers SIGINT
      std::unique_ptr<TPty> pty;
      int feeder = -1; // the writing end of the FIFO a walk reads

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
        // -w from a FIFO that holds two track sides: the walk writes them
        // onto the disk and then waits for the third, between two track
        // sides, with its progress line on the screen.
        const std::string fifo = dir.Path("in.fifo");
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        pty = std::make_unique<TPty>(std::vector<std::string>{"-w", "in.fifo"}, Options());
        ASSERT_TRUE(WaitsInSyscall(pty->Pid(), SYS_openat));
        feeder = open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(feeder, 0);
        const std::vector<uint8_t> sides(2 * TrackSideBytes, 0);
        ASSERT_EQ(write(feeder, sides.data(), sides.size()), ssize_t(sides.size()));
        ASSERT_TRUE(Eventually([&] {
          std::vector<uint8_t> disk = ReadFile(Disk());
          return disk.size() == DiskBytes && std::equal(sides.begin(), sides.end(), disk.begin());
        }));
        ASSERT_TRUE(WaitsInSyscall(pty->Pid(), SYS_read));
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
      if (feeder >= 0)
        close(feeder);
      ASSERT_NE(status, -1) << "the program did not end in time";
      EXPECT_NE(status, 0);
      EXPECT_EQ(ModesText(pty->Modes()), ModesText(pty->ModesAtStart()))
          << "the terminal was not put back as it was found";
      if (w.point == RIGHT_AFTER_START)
        continue; // the signal may come before the program could answer it
      if (w.point == IN_A_WALK) {
        EXPECT_EQ(ScreenLines(pty->Output()).back(), "") << "a progress line was left behind";
      }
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
