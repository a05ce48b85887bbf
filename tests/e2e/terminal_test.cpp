// SPDX-License-Identifier: MIT
// The program at a terminal: keys through a real pseudo-terminal, the
// terminal's settings put back on every way out, and the progress line.
#include "e2e/pty_fixture.h"
#include "e2e/run.h"
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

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

// -w of two images, the disk in the drive changed to a write-protected one
// at the prompt, or not: the cause of the failure is said for the disk that
// has it, just before the failure.
TEST_F(TerminalTest, WriteProtectionIsSaidForTheDiskThatHasIt) {
  const std::vector<uint8_t> a = PatternImage(DiskBytes, 5), b = PatternImage(DiskBytes, 6);
  WriteFile(dir.Path("a.img"), a);
  WriteFile(dir.Path("b.img"), b);
  for (bool protect : {false, true}) {
    SCOPED_TRACE(protect ? "protected at the prompt" : "writable");
    WriteFile(Disk(), PatternImage(DiskBytes));
    ASSERT_EQ(chmod(Disk().c_str(), 0644), 0);
    TPty pty({"-w", "a.img", "b.img"}, Options());
    ASSERT_TRUE(pty.WaitFor(NextDiskPrompt)) << Tail(pty.Output());
    ASSERT_TRUE(WaitForKeyMode(pty));
    if (protect) {
      ASSERT_EQ(chmod(Disk().c_str(), 0444), 0);
    }
    pty.Send(" ");
    EXPECT_EQ(pty.Wait(), protect ? 1 : 0) << Tail(pty.Output());
    std::vector<std::string> lines = {NextDiskPrompt, "32"};
    if (protect)
      lines.insert(lines.end(), {"Drive A: the disk is write-protected",
                                 "Error writing side 0, track 0", "Error processing disk(s)!"});
    else
      lines.push_back("Disk(s) successfully processed");
    lines.push_back("");
    EXPECT_EQ(Lines(pty.Output()), lines) << Tail(pty.Output());
    EXPECT_EQ(ReadFile(Disk()), protect ? a : b);
    ExpectModesRestored(pty);
  }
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

// Every signal whose default action ends the program, not only those a
// terminal sends.
TEST_F(TerminalTest, SignalsEndTheProgramWithTheTerminalRestored) {
  for (int signal : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                     SIGXCPU, SIGPWR, SIGRTMIN, SIGRTMAX}) {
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

// A closed pipe or the file size limit make the write fail and the run
// report it, instead of ending the program by SIGPIPE or SIGXFSZ with the
// terminal left in key mode and no word said.
TEST_F(TerminalTest, ClosedPipeOnStandardOutputFailsTheRunWithTheTerminalRestored) {
  WriteFile(dir.Path("alldiff.img"), PatternImage(DiskBytes, 1));
  TPtyOptions options = Options();
  options.program = "/bin/bash";
  options.argv0 = "bash";
  options.env["PATH"] = std::string(VARNOK_BINARY).substr(0, std::string(VARNOK_BINARY).rfind('/'));
  TPty pty({"-c", "set -o pipefail; varnok -c alldiff.img | /usr/bin/head -1"}, options);
  EXPECT_EQ(pty.Wait(), 1) << Tail(pty.Output());
  ExpectModesRestored(pty);
  EXPECT_EQ(Lines(pty.Output()), (std::vector<std::string>{"Track 0, sector 1 is different!",
                                                           "Cannot write to standard output: "
                                                           "Broken pipe",
                                                           "Error processing disk(s)!", ""}))
      << Tail(pty.Output());
}

TEST_F(TerminalTest, FileSizeLimitFailsTheRead) {
  std::string output;
  int status = Shell("cd '" + dir.Dir() + "' && VARNOK_DRIVE_A='" + Disk() +
                         "' bash -c 'ulimit -f 100 && exec " VARNOK_BINARY " -r cut.img'",
                     &output);
  EXPECT_EQ(status, 1) << output;
  EXPECT_EQ(output, "Error while writing output file!\nError processing disk(s)!\n");
  EXPECT_EQ(ReadFile(dir.Path("cut.img")).size(), 100u * 1024);
}

// Ctrl-C while the open or a read of the image file waits (a FIFO whose
// other end nobody opened, or that gives no data) is the abort key there
// too, not a failed system call.
TEST_F(TerminalTest, CtrlCWhileTheImageFileWaitsAborts) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool overwrite; // -r asks first, since the FIFO exists
    bool feed;      // open the other end, so that the program waits in a read
  } cases[] = {
      {"open for -w", {"-w", "fifo"}, false, false},
      {"read for -w", {"-w", "fifo"}, false, true},
      {"open for -c", {"-c", "fifo"}, false, false},
      {"open for -r", {"-r", "fifo"}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(dir.Path("fifo").c_str());
    ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);
    TPty pty(c.args, Options());
    ASSERT_TRUE(pty.Started());
    if (c.overwrite) {
      ASSERT_TRUE(pty.WaitFor(OverwritePrompt)) << Tail(pty.Output());
      ASSERT_TRUE(WaitForKeyMode(pty));
      pty.Send("y");
    }
    ASSERT_TRUE(WaitsInSyscall(pty.Pid(), SYS_openat)) << Tail(pty.Output());
    int other = -1;
    if (c.feed) {
      other = open(dir.Path("fifo").c_str(), O_WRONLY);
      ASSERT_GE(other, 0);
      ASSERT_TRUE(WaitsInSyscall(pty.Pid(), SYS_read)) << Tail(pty.Output());
    }
    pty.Send("\x03");
    EXPECT_EQ(pty.Wait(), 1) << Tail(pty.Output());
    if (other >= 0)
      close(other);
    std::vector<std::string> lines = Lines(pty.Output());
    ASSERT_GE(lines.size(), 3u) << Tail(pty.Output());
    // The terminal itself may have echoed ^C in front.
    const std::string& abort = lines[lines.size() - 3];
    EXPECT_TRUE(abort == "Aborting due to user intervention" ||
                abort == "^CAborting due to user intervention")
        << Tail(pty.Output());
    EXPECT_EQ(lines[lines.size() - 2], "Error processing disk(s)!");
    EXPECT_EQ(ReadFile(Disk()), PatternImage(DiskBytes)) << "the disk was changed";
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
    EXPECT_EQ(Lines(out), Lines(piped.err)) << Tail(out);
  }
}

size_t Draws(const std::string& out) {
  size_t draws = 0;
  for (size_t at = out.find(" side "); at != std::string::npos; at = out.find(" side ", at + 1))
    draws++;
  return draws;
}

// A terminal costs about as much as the walk itself for every redraw, so the
// line is redrawn about ten times a second at most: at the start of a walk,
// when a tenth of a second has passed, and at its end.
TEST_F(TerminalTest, ProgressLineIsRedrawnAtMostTenTimesASecond) {
  for (int run = 0; run < 3; run++) {
    RemoveImages();
    auto start = std::chrono::steady_clock::now();
    TPty pty({"-r", "-c", "a.img"}, Options());
    ASSERT_EQ(pty.Wait(), 0) << Tail(pty.Output());
    long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count());
    // Two walks (the read and the comparison), each drawn at its start and
    // its end, and once more for every tenth of a second the run took.
    size_t most = 4 + size_t(ms / 100) + 1;
    EXPECT_GE(Draws(pty.Output()), 4u) << Tail(pty.Output());
    EXPECT_LE(Draws(pty.Output()), most) << ms << " ms: " << Tail(pty.Output());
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
