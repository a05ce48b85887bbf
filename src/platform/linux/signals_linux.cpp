// SPDX-License-Identifier: MIT
#include "platform/linux/signals_linux.h"
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct THandled {
  int signal;
  void (*handler)(int);
};

void OnInterrupt(int);
void OnEnd(int);
void OnStop(int);

const THandled Handled[] = {
    {SIGINT, OnInterrupt}, {SIGTERM, OnEnd}, {SIGHUP, OnEnd},
    {SIGQUIT, OnEnd},      {SIGABRT, OnEnd}, {SIGTSTP, OnStop},
};
constexpr int HandledCount = sizeof(Handled) / sizeof(Handled[0]);

struct sigaction Previous[HandledCount];
bool Taken[HandledCount];
bool Installed = false;

volatile sig_atomic_t Pending = 0;
int WakePipe[2] = {-1, -1};

constexpr int MaxCleanups = 4;
void (*volatile Cleanups[MaxCleanups])() = {};

void RunCleanups() {
  for (int i = 0; i < MaxCleanups; i++) {
    void (*cleanup)() = Cleanups[i];
    if (cleanup)
      cleanup();
  }
}

bool SetHandler(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  // No SA_RESTART: a wait for a key must wake with EINTR. Every handled
  // signal is held off while one handler runs, so cleanups never overlap.
  sigemptyset(&action.sa_mask);
  for (const THandled& h : Handled)
    sigaddset(&action.sa_mask, h.signal);
  action.sa_flags = 0;
  return sigaction(signal, &action, nullptr) == 0;
}

// Puts everything right, then lets the signal do what it would have done
// had the program not caught it, so that the parent sees the true cause.
// Returns only for a signal whose default action does not end the program.
void TakeDefaultAction(int signal) {
  RunCleanups();
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, signal);
  sigprocmask(SIG_UNBLOCK, &mask, nullptr); // the raised signal strikes here
}

void OnInterrupt(int) {
  int saved = errno;
  if (Pending) {
    TakeDefaultAction(SIGINT);
    _exit(128 + SIGINT);
  }
  Pending = 1;
  if (WakePipe[1] >= 0) {
    ssize_t ignored = write(WakePipe[1], "!", 1);
    (void)ignored; // a full pipe already wakes the reader
  }
  errno = saved;
}

void OnEnd(int signal) {
  TakeDefaultAction(signal);
  _exit(128 + signal); // not reached unless the signal could not be raised
}

void OnStop(int signal) {
  int saved = errno;
  TakeDefaultAction(signal);
  // Continued: catch the next Ctrl-Z too. Whoever needs the terminal in a
  // mode of its own sets it again the next time it reads.
  SetHandler(signal, OnStop);
  errno = saved;
}

} // namespace

namespace LinuxSignals {

void Install() {
  if (Installed)
    return;
  Installed = true;
  Pending = 0;
  if (pipe2(WakePipe, O_NONBLOCK | O_CLOEXEC) != 0)
    WakePipe[0] = WakePipe[1] = -1; // a Ctrl-C still interrupts a wait by EINTR
  for (int i = 0; i < HandledCount; i++) {
    Taken[i] = false;
    if (sigaction(Handled[i].signal, nullptr, &Previous[i]) != 0 ||
        Previous[i].sa_handler == SIG_IGN)
      continue; // nohup, or a background job of a shell without job control
    Taken[i] = SetHandler(Handled[i].signal, Handled[i].handler);
  }
}

void Uninstall() {
  if (!Installed)
    return;
  for (int i = 0; i < HandledCount; i++)
    if (Taken[i])
      sigaction(Handled[i].signal, &Previous[i], nullptr);
  for (int& fd : WakePipe) {
    if (fd >= 0)
      close(fd);
    fd = -1;
  }
  Pending = 0;
  Installed = false;
}

bool AddCleanup(void (*cleanup)()) {
  for (int i = 0; i < MaxCleanups; i++) {
    if (Cleanups[i] == cleanup)
      return true;
  }
  for (int i = 0; i < MaxCleanups; i++) {
    if (!Cleanups[i]) {
      Cleanups[i] = cleanup;
      return true;
    }
  }
  return false;
}

void RemoveCleanup(void (*cleanup)()) {
  for (int i = 0; i < MaxCleanups; i++)
    if (Cleanups[i] == cleanup)
      Cleanups[i] = nullptr;
}

bool InterruptPending() {
  return Pending != 0;
}

bool TakeInterrupt() {
  if (!Pending)
    return false;
  Pending = 0;
  if (WakePipe[0] >= 0) {
    char drain[16];
    while (read(WakePipe[0], drain, sizeof(drain)) > 0) {
    }
  }
  return true;
}

int WakeFd() {
  return WakePipe[0];
}

} // namespace LinuxSignals
