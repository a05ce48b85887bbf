// SPDX-License-Identifier: MIT
// The signals that reach the program from outside. Ctrl-C (SIGINT) is a
// request to stop, answered like ESC where the program reads keys; a second
// one while the first is still unanswered ends the program. Every other
// signal whose default action ends the program (SIGTERM, SIGHUP, SIGQUIT,
// SIGUSR1, SIGALRM, the real-time signals and the rest) still ends it, and
// SIGTSTP (Ctrl-Z) still stops it, but first the terminal is put back as it
// was found. SIGCONT (a return from a stop, or to the foreground: the shell's
// fg and bg send it) is noted, so that the terminal can be put into the
// program's own mode again. SIGPIPE and SIGXFSZ are ignored, so that a write to a closed
// pipe or past the file size limit fails with EPIPE or EFBIG and is reported
// where it happens. A fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP,
// SIGSYS) puts the terminal back and then goes to whoever had it before, the
// kernel's default or a sanitizer. A signal that was ignored when the
// program started stays ignored.
#ifndef VARNOK_PLATFORM_LINUX_PROCESS_SIGNALS_LINUX_H
#define VARNOK_PLATFORM_LINUX_PROCESS_SIGNALS_LINUX_H

namespace LinuxSignals {

// Takes over the signals above, until Uninstall() hands them back; those
// that end the program only once a cleanup is registered.
void Install();
void Uninstall();

// `cleanup` runs before the program dies of a signal or stops; it must be
// async-signal-safe. A few may be registered; AddCleanup is false when all
// places are taken.
bool AddCleanup(void (*cleanup)());
void RemoveCleanup(void (*cleanup)());

// A Ctrl-C is waiting to be answered.
bool InterruptPending();
// Answers it: true when one was waiting, which is then gone.
bool TakeInterrupt();
// True once after each SIGCONT since the last call.
bool TakeContinued();
// Readable while a Ctrl-C or a SIGCONT is waiting to be taken, so that a
// wait for input in poll() wakes for either with no race; -1 when none
// could be made. TakeContinued() must be called before TakeInterrupt()
// ahead of each wait: each empties it.
int WakeFd();

// From now on until Uninstall, SIGTERM is taken as a Ctrl-C: for a run that
// has its own orderly way to end.
void HoldTermination();

} // namespace LinuxSignals

#endif
