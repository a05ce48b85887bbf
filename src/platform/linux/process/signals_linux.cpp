// SPDX-License-Identifier: MIT
#include "platform/linux/process/signals_linux.h"
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

enum TKind { INTERRUPT, END, STOP, CONTINUE, IGNORE, FAULT };

struct THandled {
  int signal;
  TKind kind;
};

// Every signal the program takes over; the real-time ones are added when
// the signals are installed, since their numbers are known only then.
const THandled Fixed[] = {
    {SIGINT, INTERRUPT}, {SIGTSTP, STOP}, {SIGCONT, CONTINUE}, {SIGPIPE, IGNORE}, {SIGXFSZ, IGNORE},
    {SIGTERM, END},      {SIGHUP, END},   {SIGQUIT, END},      {SIGABRT, END},    {SIGUSR1, END},
    {SIGUSR2, END},      {SIGALRM, END},  {SIGVTALRM, END},    {SIGPROF, END},    {SIGXCPU, END},
    {SIGIO, END},        {SIGPWR, END},   {SIGSTKFLT, END},    {SIGSEGV, FAULT},  {SIGBUS, FAULT},
    {SIGILL, FAULT},     {SIGFPE, FAULT}, {SIGTRAP, FAULT},    {SIGSYS, FAULT},
};
constexpr int FixedCount = int(sizeof(Fixed) / sizeof(Fixed[0]));
constexpr int MaxHandled = FixedCount + 40; // room for SIGRTMIN..SIGRTMAX

THandled Handled[MaxHandled];
int HandledCount = 0;
struct sigaction Previous[MaxHandled];
bool Tried[MaxHandled]; // looked at, and taken over unless it was ignored
bool Taken[MaxHandled];
bool Installed = false;
sigset_t Held; // held off while any handler runs, so that cleanups never overlap

volatile sig_atomic_t Pending = 0;
volatile sig_atomic_t TermHeld = 0; // SIGTERM counts as a Ctrl-C
volatile sig_atomic_t Continued = 0;
int WakePipe[2] = {-1, -1};

// Async-signal-safe.
void Wake() {
  if (WakePipe[1] >= 0) {
    ssize_t ignored = write(WakePipe[1], "!", 1);
    (void)ignored; // a full pipe already wakes the reader
  }
}

void DrainWakePipe() {
  if (WakePipe[0] >= 0) {
    char drain[16];
    while (read(WakePipe[0], drain, sizeof(drain)) > 0) {
    }
  }
}

constexpr int MaxCleanups = 4;
void (*volatile Cleanups[MaxCleanups])() = {};

void RunCleanups() {
  for (int i = 0; i < MaxCleanups; i++) {
    void (*cleanup)() = Cleanups[i];
    if (cleanup)
      cleanup();
  }
}

void OnInterrupt(int);
void OnEnd(int);
void OnStop(int);
void OnContinue(int);
void OnFault(int, siginfo_t*, void*);

bool SetHandler(int signal, TKind kind, struct sigaction* previous = nullptr) {
  struct sigaction action = {};
  action.sa_mask = Held;
  // No SA_RESTART: a wait for a key, or an open of a FIFO, must wake with
  // EINTR.
  action.sa_flags = 0;
  switch (kind) {
  case INTERRUPT:
    action.sa_handler = OnInterrupt;
    break;
  case END:
    action.sa_handler = OnEnd;
    break;
  case STOP:
    action.sa_handler = OnStop;
    break;
  case CONTINUE:
    // A wait for a key wakes by the pipe; no other call is cut short, as
    // none was by a continuation before the handler.
    action.sa_handler = OnContinue;
    action.sa_flags = SA_RESTART;
    break;
  case IGNORE:
    action.sa_handler = SIG_IGN;
    break;
  case FAULT:
    // On the sanitizer's alternate stack when there is one, so that a stack
    // overflow still gets its report.
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    break;
  }
  return sigaction(signal, &action, previous) == 0;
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
  Wake();
  errno = saved;
}

void OnEnd(int signal) {
  if (signal == SIGTERM && TermHeld) {
    OnInterrupt(SIGINT);
    return;
  }
  TakeDefaultAction(signal);
  _exit(128 + signal); // not reached unless the signal could not be raised
}

void OnStop(int signal) {
  int saved = errno;
  TakeDefaultAction(signal);
  // Continued: catch the next Ctrl-Z too. Whoever needs the terminal in a
  // mode of its own sets it again the next time it reads, told so by the
  // SIGCONT that continued the program.
  SetHandler(signal, STOP);
  errno = saved;
}

void OnContinue(int) {
  int saved = errno;
  Continued = 1;
  Wake();
  errno = saved;
}

void OnFault(int signal, siginfo_t* info, void*) {
  RunCleanups();
  for (int i = 0; i < HandledCount; i++)
    if (Handled[i].signal == signal)
      sigaction(signal, &Previous[i], nullptr);
  // A fault of the program itself strikes again when the instruction is
  // retried, now at the previous handler. One sent from outside is sent on.
  if (info == nullptr || info->si_code <= 0) {
    raise(signal);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, signal);
    sigprocmask(SIG_UNBLOCK, &mask, nullptr);
  }
}

void Add(int signal, TKind kind) {
  if (HandledCount < MaxHandled)
    Handled[HandledCount++] = THandled{signal, kind};
}

bool HasCleanup() {
  for (int i = 0; i < MaxCleanups; i++)
    if (Cleanups[i])
      return true;
  return false;
}

// Takes over the signals that end the program (`ending`), or the others.
// The ending ones are taken only once there is something to put right
// before the program ends: until then their own action does all there is
// to do, and a run off a terminal is spared the system calls.
void TakeOver(bool ending) {
  // Each handler is set and the previous action read in one call; the
  // signals wait meanwhile, so that one found ignored and put back is never
  // caught.
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  for (int i = 0; i < HandledCount; i++) {
    bool ends = Handled[i].kind == END || Handled[i].kind == FAULT;
    if (ends != ending || Tried[i])
      continue;
    Tried[i] = true;
    if (!SetHandler(Handled[i].signal, Handled[i].kind, &Previous[i]))
      continue;
    if (Previous[i].sa_handler == SIG_IGN)
      sigaction(Handled[i].signal, &Previous[i], nullptr); // nohup, or a background job
    else
      Taken[i] = true;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

} // namespace

namespace LinuxSignals {

void Install() {
  if (Installed)
    return;
  Installed = true;
  Pending = 0;
  Continued = 0;
  if (pipe2(WakePipe, O_NONBLOCK | O_CLOEXEC) != 0)
    WakePipe[0] = WakePipe[1] = -1; // a Ctrl-C still interrupts a wait by EINTR
  HandledCount = 0;
  for (const THandled& h : Fixed)
    Add(h.signal, h.kind);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; signal++)
    Add(signal, END);
  sigemptyset(&Held);
  for (int i = 0; i < HandledCount; i++)
    if (Handled[i].kind != FAULT && Handled[i].kind != IGNORE)
      sigaddset(&Held, Handled[i].signal);
  for (int i = 0; i < HandledCount; i++)
    Tried[i] = Taken[i] = false;
  TakeOver(false);
  if (HasCleanup())
    TakeOver(true);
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
  TermHeld = 0;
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
      if (Installed)
        TakeOver(true);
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
  DrainWakePipe();
  return true;
}

// A Ctrl-C that comes while the pipe is emptied here finds Pending still
// to be taken after this call, or writes to the emptied pipe.
bool TakeContinued() {
  if (!Continued)
    return false;
  Continued = 0;
  DrainWakePipe();
  return true;
}

int WakeFd() {
  return WakePipe[0];
}

void HoldTermination() {
  if (!Installed || TermHeld)
    return;
  TermHeld = 1;
  // Taken over now even with no cleanup registered, unless it was ignored.
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  for (int i = 0; i < HandledCount; i++) {
    if (Handled[i].signal != SIGTERM || Tried[i])
      continue;
    Tried[i] = true;
    if (!SetHandler(SIGTERM, END, &Previous[i]))
      continue;
    if (Previous[i].sa_handler == SIG_IGN)
      sigaction(SIGTERM, &Previous[i], nullptr);
    else
      Taken[i] = true;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

} // namespace LinuxSignals
