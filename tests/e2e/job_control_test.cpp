// SPDX-License-Identifier: MIT
// The program as a job of an interactive shell with job control, on a
// pseudo-terminal: started in the background, stopped, continued in the
// background, brought to the foreground. Whenever it is in the foreground
// at a prompt it reads keys one by one, unechoed; it never changes the
// terminal while another job has it; and the shell finds the terminal as
// it left it.
#include "e2e/pty_fixture.h"
#include "e2e/run.h"
#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

const std::string Command = std::string(VARNOK_BINARY) + " -r d1.img d2.img";

class JobControlTest : public TPtyDiskTest {
protected:
  // bash reading commands from the terminal, with job control, nothing of
  // the user's own set-up, and the drive bound as for the program.
  std::unique_ptr<TPty> StartShell() {
    TPtyOptions options = Options();
    options.program = "/bin/bash";
    options.argv0 = "bash";
    options.env["HISTFILE"] = "/dev/null";
    options.env["PS1"] = "$ ";
    return std::make_unique<TPty>(std::vector<std::string>{"--norc", "--noprofile", "-i"}, options);
  }
};

// bash's line editor also reads key by key at its prompt, but keeps
// IEXTEN; the program's key mode has none of the three.
bool WaitForProgramsKeyMode(const TPty& pty) {
  for (int waited = 0; waited < 5000; waited += 10) {
    if (!(pty.Modes().c_lflag & (ICANON | ECHO | IEXTEN)))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The one child of process `parent`: the job the shell started.
pid_t ChildOf(pid_t parent) {
  const std::string path =
      "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
  for (int waited = 0; waited < 5000; waited += 10) {
    std::ifstream in(path);
    pid_t child = -1;
    if (in >> child)
      return child;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// The state of process `pid` as /proc tells it ('T' stopped, 'Z' ended but
// not yet reaped), or 0 when it is gone.
char StateOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const size_t name = text.rfind(')');
  return name != std::string::npos && name + 2 < text.size() ? text[name + 2] : 0;
}

// The program reads keys at its prompt once it is in the foreground,
// however it got there: from its start in the background, or continued in
// the background after Ctrl-Z. Left in line mode, the key would be echoed
// and held back until Enter, and ESC would not abort.
TEST_F(JobControlTest, ABackgroundJobReadsKeysOnceInTheForeground) {
  const struct {
    const char* name;
    bool startInBackground;
    std::string key;
    const char* echo; // the key's code, and nothing of the key itself
    const char* outcome;
  } cases[] = {
      {"started with &, then fg; Space", true, " ", "32\r\n", "Disk(s) successfully processed"},
      {"Ctrl-Z, bg, then fg; ESC", false, "\x1b", "27\r\n", "Aborting due to user intervention!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shell("rm -f '" + dir.Path("d1.img") + "' '" + dir.Path("d2.img") + "'");
    std::unique_ptr<TPty> shell = StartShell();
    ASSERT_TRUE(shell->WaitFor("$ ")) << shell->Output();
    shell->Send(Command + (c.startInBackground ? " &\n" : "\n"));
    ASSERT_TRUE(shell->WaitFor(NextDiskPrompt)) << shell->Output();
    if (!c.startInBackground) {
      ASSERT_TRUE(WaitForKeyMode(*shell)) << shell->Output();
      shell->Send("\x1a");
      ASSERT_TRUE(shell->WaitFor("Stopped")) << shell->Output();
      shell->Send("bg\n");
      ASSERT_TRUE(shell->WaitFor(Command + " &")) << shell->Output();
    }
    shell->Send("fg\n");
    ASSERT_TRUE(WaitForProgramsKeyMode(*shell)) << shell->Output();
    shell->Send(c.key);
    EXPECT_TRUE(shell->WaitFor(Command + "\r\n" + c.echo)) << shell->Output(); // after fg's
    EXPECT_TRUE(shell->WaitFor(c.outcome)) << shell->Output();
    ASSERT_TRUE(shell->WaitFor("$ ")) << shell->Output();
    EXPECT_EQ(FileExists(dir.Path("d2.img")), c.key == " ");
    shell->Send("exit 0\n");
    EXPECT_EQ(shell->Wait(), 0) << shell->Output();
    EXPECT_EQ(ModesText(shell->Modes()), ModesText(shell->ModesAtStart()))
        << "the terminal was not left as it was found";
  }
}

// Stopped by SIGSTOP in key mode, the program cannot put the terminal back
// first; the shell does, and then continues it in the background. Ending
// there, it leaves the terminal to the shell: an attempt to put back its
// own modes would stop it again by SIGTTOU, with a signal that was meant
// to end it.
TEST_F(JobControlTest, AJobContinuedInTheBackgroundEndsWithoutTouchingTheTerminal) {
  std::unique_ptr<TPty> shell = StartShell();
  ASSERT_TRUE(shell->WaitFor("$ ")) << shell->Output();
  shell->Send(Command + "\n");
  ASSERT_TRUE(shell->WaitFor(NextDiskPrompt)) << shell->Output();
  ASSERT_TRUE(WaitForKeyMode(*shell)) << shell->Output();
  const pid_t job = ChildOf(shell->Pid());
  ASSERT_GT(job, 0);
  kill(job, SIGSTOP);
  ASSERT_TRUE(shell->WaitFor("Stopped")) << shell->Output();
  shell->Send("bg\n");
  ASSERT_TRUE(shell->WaitFor(Command + " &")) << shell->Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(200)); // it runs on, at its prompt
  kill(job, SIGTERM);
  char state = 'S';
  for (int waited = 0; waited < 5000 && state != 0 && state != 'Z' && state != 'T'; waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state = StateOf(job);
  }
  if (state != 0 && state != 'Z')
    kill(job, SIGKILL);
  EXPECT_TRUE(state == 0 || state == 'Z') << "the job is in state " << state << "\n"
                                          << shell->Output();
  shell->Send("exit 0\n");
  EXPECT_EQ(shell->Wait(), 0) << shell->Output();
  EXPECT_EQ(ModesText(shell->Modes()), ModesText(shell->ModesAtStart()))
      << "the terminal was not left as it was found";
}

} // namespace
