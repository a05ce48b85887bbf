// SPDX-License-Identifier: MIT
// The program at a terminal: keys through a real pseudo-terminal, the
// terminal's settings put back on every way out, and the progress line.
#include "e2e/pty_fixture.h"
#include "e2e/run.h"
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>

namespace {

class TerminalTest : public TPtyDiskTest {
protected:
  // Takes away the files an earlier run of a progress test left.
  void RemoveImages() {
    Shell("rm -f '" + dir.Path("a.img") + "' '" + dir.Path("blank.img") + "'");
  }
  // Pty options with `drive` in drive A:.
  TPtyOptions DriveOptions(const std::string& drive) const {
    TPtyOptions options = Options();
    options.env["VARNOK_DRIVE_A"] = dir.Path(drive);
    return options;
  }
  // The same run with every stream on a pipe.
  TRunResult PipedRun(const std::vector<std::string>& args, const TPtyOptions& options) {
    TRunOptions pipes;
    pipes.env = options.env;
    pipes.cwd = dir.Dir();
    RemoveImages();
    return RunVarnok(args, pipes);
  }
};

// Keys typed before the program reads key by key would be echoed and held
// back by the line discipline; wait until it has switched.
bool WaitForKeyMode(const TPty& pty) {
  for (int i = 0; i < 500; i++) {
    if (!(pty.Modes().c_lflag & (ICANON | ECHO)))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void ExpectModesRestored(const TPty& pty) {
  EXPECT_EQ(ModesText(pty.Modes()), ModesText(pty.ModesAtStart()))
      << "the terminal was not put back as it was found";
}

std::vector<std::string> Lines(const std::string& text) {
  return ScreenLines(text);
}

// The end of a long output, for failure messages.
std::string Tail(const std::string& output) {
  return output.size() <= 600 ? output : "..." + output.substr(output.size() - 600);
}

TEST_F(TerminalTest, OverwritePromptTakesOneKeyUnechoed) {
  struct {
    const char* name;
    std::string keys;
    const char* answer;
  } const cases[] = {
      {"y", "y", "Yes"},         {"Y", "Y", "Yes"},     {"n", "n", "No"},
      {"Enter", "\r", "No"},     {"ESC", "\x1b", "No"}, {"up arrow", "\x1b[A", "No"},
      {"F12", "\x1b[24~", "No"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.Path("out.img"), {'o', 'l', 'd'});
    TPty pty({"-r", "out.img"}, Options());
    ASSERT_TRUE(pty.WaitFor(OverwritePrompt)) << Tail(pty.Output());
    ASSERT_TRUE(WaitForKeyMode(pty));
    pty.Send(c.keys);
    int status = pty.Wait();
    // The answer follows the prompt at once: the key itself was not echoed.
    EXPECT_NE(pty.Output().find(std::string(OverwritePrompt) + c.answer + "\r\n"),
              std::string::npos)
        << Tail(pty.Output());
    if (std::string(c.answer) == "Yes") {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(ReadFile(dir.Path("out.img")), ReadFile(Disk()));
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(ReadFile(dir.Path("out.img")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    }
    ExpectModesRestored(pty);
  }
}

TEST_F(TerminalTest, NextDiskPromptEchoesBiosKeyCodes) {
  TPty pty({"-r", "a.img", "b.img", "c.img", "d.img"}, Options());
  ASSERT_TRUE(pty.WaitFor(NextDiskPrompt)) << Tail(pty.Output());
  ASSERT_TRUE(WaitForKeyMode(pty));
  struct {
    std::string keys;
    const char* echo;
  } const keys[] = {
      {"x", "120\r\n"},     // a plain key: echoed, the prompt waits on
      {"\x1bOP", "0\r\n"},  // F1: 0, its second code dropped
      {"\x1b[[B", "0\r\n"}, // F2 of the Linux console
      {"\x7f", "8\r\n"},    // Backspace
      {" ", "32\r\n"},      // Space: b.img is read
      {"\r", "13\r\n"},     // Enter, not LF: c.img is read
      {"\x1b", "27\r\n"},   // ESC, told from a sequence by the pause after it
  };
  for (const auto& k : keys) {
    if (k.keys == "\r" || k.keys == "\x1b") { // the prompts before c.img and d.img
      ASSERT_TRUE(pty.WaitFor(NextDiskPrompt)) << Tail(pty.Output());
    }
    pty.Send(k.keys);
    ASSERT_TRUE(pty.WaitFor(k.echo)) << "keys " << k.keys << ":\n" << Tail(pty.Output());
  }
  EXPECT_EQ(pty.Wait(), 1);
  EXPECT_NE(pty.Output().find("Aborting due to user intervention!\r\n"), std::string::npos);
  EXPECT_EQ(ReadFile(dir.Path("b.img")), ReadFile(Disk()));
  EXPECT_EQ(ReadFile(dir.Path("c.img")), ReadFile(Disk()));
  EXPECT_FALSE(FileExists(dir.Path("d.img")));
  ExpectModesRestored(pty);
}

TEST_F(TerminalTest, CtrlCAtAPromptIsEsc) {
  TPty pty({"-r", "a.img", "b.img"}, Options());
  ASSERT_TRUE(pty.WaitFor(NextDiskPrompt)) << Tail(pty.Output());
  ASSERT_TRUE(WaitForKeyMode(pty));
  pty.Send("\x03");
  EXPECT_EQ(pty.Wait(), 1) << "Ctrl-C answers like ESC; it does not kill the program";
  EXPECT_NE(pty.Output().find("\r\n27\r\nAborting due to user intervention!\r\n"),
            std::string::npos)
      << Tail(pty.Output());
  EXPECT_FALSE(FileExists(dir.Path("b.img")));
  ExpectModesRestored(pty);
}

TEST_F(TerminalTest, SignalsEndTheProgramWithTheTerminalRestored) {
  for (int signal : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    Shell("rm -f '" + dir.Path("a.img") + "'");
    TPty pty({"-r", "a.img", "b.img"}, Options());
    ASSERT_TRUE(pty.WaitFor(NextDiskPrompt)) << Tail(pty.Output());
    ASSERT_TRUE(WaitForKeyMode(pty));
    pty.Signal(signal);
    EXPECT_EQ(pty.Wait(), 128 + signal) << "the signal's own action ends the program";
    ExpectModesRestored(pty);
  }
}

// The check above would see a program that leaves the terminal changed.
TEST_F(TerminalTest, HarnessSeesSettingsLeftChanged) {
  TPtyOptions options = Options();
  options.program = "/bin/sh";
  options.argv0 = "sh";
  TPty pty({"-c", "stty -icanon -echo"}, options);
  ASSERT_EQ(pty.Wait(), 0) << Tail(pty.Output());
  EXPECT_NE(ModesText(pty.Modes()), ModesText(pty.ModesAtStart()));
}

// The same run with standard error on a pipe prints only the messages; on a
// terminal the screen ends up showing exactly those, the progress line gone.
TEST_F(TerminalTest, ProgressLineIsShownAndErased) {
  struct {
    const char* name;
    std::vector<std::string> args;
    std::string drive;
    const char* first;
    const char* last;
  } const cases[] = {
      {"read", {"-r", "a.img"}, "disk.img", "Reading    track  0 side 0", "track 79 side 1"},
      {"format", {"-F"}, "blank.img", "Formatting track 79 side 1", "track  0 side 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPtyOptions options = DriveOptions(c.drive);
    TRunResult piped = PipedRun(c.args, options);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err.find("track"), std::string::npos) << "progress on a pipe: " << piped.err;

    RemoveImages();
    TPty pty(c.args, options);
    ASSERT_EQ(pty.Wait(), 0) << Tail(pty.Output());
    const std::string& out = pty.Output();
    EXPECT_NE(out.find(c.first), std::string::npos) << Tail(out);
    EXPECT_NE(out.find(c.last), std::string::npos) << Tail(out);
    EXPECT_NE(out.find(" 50%"), std::string::npos) << Tail(out);
    EXPECT_EQ(Lines(out), Lines(piped.err)) << Tail(out);
    // Redrawn once per track side at most, not per sector or byte.
    size_t draws = 0;
    for (size_t at = out.find(" side "); at != std::string::npos; at = out.find(" side ", at + 1))
      draws++;
    EXPECT_LE(draws, 160u);
  }
}

// ESC during the walk stops it after the track side under way; the progress
// line makes room for the message.
TEST_F(TerminalTest, EscDuringAWalkStopsItAfterOneTrackSide) {
  WriteFile(dir.Path("out.img"), {'o', 'l', 'd'});
  TPty pty({"-r", "out.img"}, Options());
  ASSERT_TRUE(pty.WaitFor(OverwritePrompt)) << Tail(pty.Output());
  ASSERT_TRUE(WaitForKeyMode(pty));
  pty.Send("y\x1b"); // y for the prompt; ESC waits for the first abort poll
  EXPECT_EQ(pty.Wait(), 1) << Tail(pty.Output());
  EXPECT_EQ(ReadFile(dir.Path("out.img")).size(), TrackSideBytes);
  EXPECT_EQ(Lines(pty.Output()),
            (std::vector<std::string>{
                std::string("File out.img already exists. ") + OverwritePrompt + "Yes",
                "Aborting due to user intervention", "Error processing disk(s)!", ""}))
      << Tail(pty.Output());
  ExpectModesRestored(pty);
}

// Standard error on a file while the rest is a terminal: the file holds
// the messages and not a byte more.
TEST_F(TerminalTest, NoProgressWhenStandardErrorIsAFile) {
  struct {
    std::vector<std::string> args;
    std::string drive;
  } const cases[] = {{{"-r", "a.img"}, "disk.img"}, {{"-F"}, "blank.img"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TPtyOptions options = DriveOptions(c.drive);
    TRunResult piped = PipedRun(c.args, options);
    ASSERT_EQ(piped.status, 0) << piped.err;
    ASSERT_NE(piped.err, "");

    RemoveImages();
    options.stderrFile = dir.Path("err.txt");
    TPty pty(c.args, options);
    ASSERT_EQ(pty.Wait(), 0) << Tail(pty.Output());
    std::vector<uint8_t> err = ReadFile(dir.Path("err.txt"));
    EXPECT_EQ(std::string(err.begin(), err.end()), piped.err);
    EXPECT_EQ(pty.Output(), "");
  }
}

// Piped answers are read as they are, and the abort poll leaves them alone.
TEST_F(TerminalTest, PipedInputAnswersPromptsOnly) {
  TRunOptions options;
  options.env["VARNOK_DRIVE_A"] = Disk();
  options.cwd = dir.Dir();
  WriteFile(dir.Path("out.img"), {'o', 'l', 'd'});
  options.input = "y\x1b\x1b\x1b"; // ESCs no walk may take
  TRunResult run = RunVarnok({"-r", "out.img"}, options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(dir.Path("out.img")), ReadFile(Disk()));

  options.input = "\n"; // LF confirms b.img; the end of the input is ESC for c.img
  run = RunVarnok({"-r", "a.img", "b.img", "c.img"}, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "10\n27\n");
  EXPECT_TRUE(FileExists(dir.Path("b.img")));
  EXPECT_FALSE(FileExists(dir.Path("c.img")));
}

} // namespace
