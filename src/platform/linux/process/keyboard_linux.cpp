// SPDX-License-Identifier: MIT
// The terminal is switched to key-by-key input only when the program first
// looks for a key, not when it starts: a run that never asks for one leaves
// the terminal alone, and a run started in the background does not stop on
// SIGTTOU before it has anything to ask.
//
// The mode on the terminal is that of the job in the foreground. While
// another job has the terminal (the program was started with &, or
// continued by bg) the program neither reads from it nor changes it; it
// sets its own mode whenever it looks for a key in the foreground, and
// again after every SIGCONT, since whoever had the terminal meanwhile (the
// shell, after a stop) put a mode of its own on it.
#include "platform/linux/process/keyboard_linux.h"
#include "platform/linux/process/signals_linux.h"
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Shared with the signal handlers, which put the terminal back before the
// program dies or stops.
struct termios Found;              // the terminal's mode before the program's own
volatile sig_atomic_t KeyMode = 0; // the program's mode was set since Found was taken

// How often a job in the background looks whether the terminal is its own
// again, for a return to the foreground that no SIGCONT tells of.
const int BackgroundLookMs = 250;

bool InForeground() {
  pid_t group = tcgetpgrp(STDIN_FILENO);
  return group != -1 && group == getpgrp();
}

void Caught(int) {}

// tcsetattr, only while the program is in the foreground. The kernel
// answers a change from the background with SIGTTOU, whose default action
// stops the program, and lets the change through when SIGTTOU is ignored or
// blocked; caught for the call, it makes tcsetattr fail with EINTR instead,
// and the question is asked again. Async-signal-safe.
bool SetModes(const struct termios& modes) {
  struct sigaction catcher = {}, before;
  catcher.sa_handler = Caught; // no SA_RESTART
  sigemptyset(&catcher.sa_mask);
  sigset_t ttou, mask;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  const int saved = errno;
  sigaction(SIGTTOU, &catcher, &before);
  sigprocmask(SIG_UNBLOCK, &ttou, &mask);
  bool set = false;
  while (!set && InForeground()) {
    set = tcsetattr(STDIN_FILENO, TCSANOW, &modes) == 0;
    if (!set && errno != EINTR)
      break;
  }
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  sigaction(SIGTTOU, &before, nullptr);
  errno = saved;
  return set;
}

// From the background the terminal is left to the job that has it, in the
// mode that job set.
void RestoreTerminal() {
  if (!KeyMode)
    return;
  SetModes(Found);
  KeyMode = 0; // entered again at the next key read
}

} // namespace

TLinuxKeyboard::TLinuxKeyboard() : terminal(isatty(STDIN_FILENO) == 1) {
  LinuxSignals::Install();
  if (terminal) {
    LinuxSignals::AddCleanup(RestoreTerminal);
    static bool atExit = false; // also when somebody calls exit()
    if (!atExit)
      atExit = atexit(RestoreTerminal) == 0;
  }
}

TLinuxKeyboard::~TLinuxKeyboard() {
  RestoreTerminal();
  LinuxSignals::RemoveCleanup(RestoreTerminal);
  LinuxSignals::Uninstall();
}

TLinuxKeyboard::TInput TLinuxKeyboard::EnterKeyMode() {
  if (LinuxSignals::TakeContinued())
    modeStale = true;
  if (!terminal)
    return LINES;
  if (KeyMode && !modeStale)
    return KEYS;
  const pid_t group = tcgetpgrp(STDIN_FILENO);
  if (group == -1) // not the program's controlling terminal
    return LINES;
  if (group != getpgrp())
    return BACKGROUND;
  // Found is kept from the first time: after a stop by SIGSTOP the
  // terminal may still be in the program's mode.
  if (!KeyMode && tcgetattr(STDIN_FILENO, &Found) != 0)
    return LINES;
  struct termios keys = Found;
  // Byte by byte and unechoed. Ctrl-C still raises SIGINT, and output is
  // processed as before so that line ends still come out right. Enter gives
  // CR, as on the PC.
  keys.c_lflag &= tcflag_t(~(ICANON | ECHO | ECHONL | IEXTEN));
  keys.c_iflag &= tcflag_t(~(ICRNL | INLCR | IGNCR));
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  if (!SetModes(keys))
    return InForeground() ? LINES : BACKGROUND;
  KeyMode = 1;
  modeStale = false;
  return KEYS;
}

bool TLinuxKeyboard::KeyWaiting() {
  if (LinuxSignals::InterruptPending() || decoder.Ready() || decoder.Partial())
    return true;
  // Piped input answers prompts only; a poll between track sides must not
  // swallow the answer meant for the next one.
  if (!terminal || ended || EnterKeyMode() != KEYS)
    return false;
  pollfd input = {STDIN_FILENO, POLLIN, 0};
  return poll(&input, 1, 0) > 0 && input.revents != 0;
}

byte TLinuxKeyboard::ReadKey() {
  for (;;) {
    if (decoder.Ready())
      return decoder.Take();
    // Before the Ctrl-C is looked for: both take what woke the last wait.
    // When key mode cannot be had, the line-wise bytes still count.
    const TInput input = EnterKeyMode();
    if (LinuxSignals::TakeInterrupt())
      return KEY_ESC;
    if (ended) {
      decoder.Expire(); // what was begun before the end
      if (decoder.Ready())
        continue;
      return KEY_ESC;
    }
    // A read from the background would stop the program by SIGTTIN, or take
    // what the user types for the job in the foreground.
    const bool background = input == BACKGROUND;
    pollfd fds[2] = {{background ? -1 : STDIN_FILENO, POLLIN, 0},
                     {LinuxSignals::WakeFd(), POLLIN, 0}};
    int timeout = decoder.Partial() ? TKeyDecoder::SequenceTimeoutMs
                  : background      ? BackgroundLookMs
                                    : -1;
    int ready = poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno != EINTR)
        ended = true;
      continue;
    }
    if (ready == 0) {
      decoder.Expire(); // a lone ESC, or a sequence cut short
      continue;
    }
    if (fds[0].revents == 0)
      continue; // woken for a Ctrl-C or a SIGCONT, or to look again
    byte b;
    ssize_t got = read(STDIN_FILENO, &b, 1);
    if (got == 1) {
      if (!terminal)
        return b;
      decoder.Feed(b);
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      ended = true;
    }
  }
}

TIdleEnd TLinuxKeyboard::Idle(unsigned ms) {
  LinuxSignals::HoldTermination();
  if (LinuxSignals::TakeInterrupt())
    return IDLE_INTERRUPT;
  if (decoder.Ready() || decoder.Partial())
    return IDLE_KEY;
  // Only a terminal's keys count: a file or a pipe on standard input, or
  // one at its end, leaves the wait to its time.
  const bool keys = terminal && !ended && EnterKeyMode() == KEYS;
  pollfd fds[2] = {{keys ? STDIN_FILENO : -1, POLLIN, 0}, {LinuxSignals::WakeFd(), POLLIN, 0}};
  const int ready = poll(fds, 2, int(ms));
  if (LinuxSignals::TakeInterrupt())
    return IDLE_INTERRUPT;
  return ready > 0 && keys && fds[0].revents != 0 ? IDLE_KEY : IDLE_TIMEOUT;
}
