// SPDX-License-Identifier: MIT
// Runs the built program on a pseudo-terminal, as a user at a terminal
// would: keys go in through the terminal, and everything the program writes
// to it comes back, with the terminal's own line-end processing.
#ifndef VARNOK_TESTS_E2E_PTY_H
#define VARNOK_TESTS_E2E_PTY_H

#include <map>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <vector>

struct TPtyOptions {
  std::map<std::string, std::string> env; // added to a clean environment; TERM=xterm unless set
  std::string cwd;                        // working folder, if not the current one
  std::string stderrFile;                 // standard error to this file, not the terminal
  std::string program = VARNOK_BINARY;
  std::string argv0 = "varnok";
};

class TPty {
public:
  // Starts the program with `args`; standard input, output and (unless
  // redirected) error are the terminal. VARNOK_DRIVE_A, VARNOK_DRIVE_B and
  // POSIXLY_CORRECT are taken out of the inherited environment first.
  explicit TPty(const std::vector<std::string>& args, const TPtyOptions& options = {});
  ~TPty(); // kills the program if it still runs
  TPty(const TPty&) = delete;
  TPty& operator=(const TPty&) = delete;

  bool Started() const { return pid > 0; }
  pid_t Pid() const { return pid; }

  // Types `bytes` on the keyboard.
  bool Send(const std::string& bytes);
  // Reads output until `text` appears after the end of the last text found,
  // or until `timeoutMs` pass or the output ends; true when it appeared.
  bool WaitFor(const std::string& text, int timeoutMs = 5000);
  // Everything the program wrote to the terminal so far.
  const std::string& Output() const { return output; }

  // Sends a signal to the program.
  void Signal(int signal);
  // Waits for the program to end, reading its output; returns its exit
  // status, or 128 + the signal that ended it, or -1 when it did not end in
  // time (it is killed then).
  int Wait(int timeoutMs = 10000);

  // The terminal's settings now, and as they were when the program started.
  termios Modes() const;
  const termios& ModesAtStart() const { return start; }

private:
  bool ReadSome(int timeoutMs);

  int master = -1;
  pid_t pid = -1;
  int status = -1;
  std::string output;
  size_t found = 0; // where the next WaitFor searches from
  termios start{};
};

// The settings as one text, like `stty -g`: equal settings, equal texts.
std::string ModesText(const termios& modes);

// The lines a terminal shows after `bytes`: text with CR, LF, BS and
// "ESC [ K" (erase to the end of the line) applied; other escape sequences
// are dropped. A line rewritten in place shows only its last state.
std::vector<std::string> ScreenLines(const std::string& bytes);

#endif
