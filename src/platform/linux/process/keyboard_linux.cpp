// SPDX-License-Identifier: MIT
// The terminal is switched to key-by-key input only when the program first
// looks for a key, not when it starts: a run that never asks for one leaves
// the terminal alone, and a run started in the background does not stop on
// SIGTTOU before it has anything to ask.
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
struct termios Found;
volatile sig_atomic_t KeyMode = 0;

void RestoreTerminal() {
  if (!KeyMode)
    return;
  while (tcsetattr(STDIN_FILENO, TCSANOW, &Found) != 0 && errno == EINTR) {
  }
  KeyMode = 0; // entered again at the next key read
}

bool InForeground() {
  pid_t group = tcgetpgrp(STDIN_FILENO);
  return group != -1 && group == getpgrp();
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

bool TLinuxKeyboard::EnterKeyMode() {
  if (KeyMode)
    return true;
  // A background job leaves the terminal to the one in the foreground.
  if (!terminal || !InForeground() || tcgetattr(STDIN_FILENO, &Found) != 0)
    return false;
  struct termios keys = Found;
  // Byte by byte and unechoed. Ctrl-C still raises SIGINT, and output is
  // processed as before so that line ends still come out right. Enter gives
  // CR, as on the PC.
  keys.c_lflag &= tcflag_t(~(ICANON | ECHO | ECHONL | IEXTEN));
  keys.c_iflag &= tcflag_t(~(ICRNL | INLCR | IGNCR));
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  int result;
  while ((result = tcsetattr(STDIN_FILENO, TCSANOW, &keys)) != 0 && errno == EINTR) {
  }
  if (result != 0)
    return false;
  KeyMode = 1;
  return true;
}

bool TLinuxKeyboard::KeyWaiting() {
  if (LinuxSignals::InterruptPending() || decoder.Ready() || decoder.Partial())
    return true;
  // Piped input answers prompts only; a poll between track sides must not
  // swallow the answer meant for the next one.
  if (!terminal || ended || !EnterKeyMode())
    return false;
  pollfd input = {STDIN_FILENO, POLLIN, 0};
  return poll(&input, 1, 0) > 0 && input.revents != 0;
}

byte TLinuxKeyboard::ReadKey() {
  for (;;) {
    if (decoder.Ready())
      return decoder.Take();
    if (LinuxSignals::TakeInterrupt())
      return KEY_ESC;
    if (ended) {
      decoder.Expire(); // what was begun before the end
      if (decoder.Ready())
        continue;
      return KEY_ESC;
    }
    if (terminal)
      EnterKeyMode(); // when it cannot be had, the line-wise bytes still count
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {LinuxSignals::WakeFd(), POLLIN, 0}};
    int timeout = decoder.Partial() ? TKeyDecoder::SequenceTimeoutMs : -1;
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
      continue; // woken for a Ctrl-C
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
  const bool keys = terminal && !ended && EnterKeyMode();
  pollfd fds[2] = {{keys ? STDIN_FILENO : -1, POLLIN, 0}, {LinuxSignals::WakeFd(), POLLIN, 0}};
  const int ready = poll(fds, 2, int(ms));
  if (LinuxSignals::TakeInterrupt())
    return IDLE_INTERRUPT;
  return ready > 0 && keys && fds[0].revents != 0 ? IDLE_KEY : IDLE_TIMEOUT;
}
