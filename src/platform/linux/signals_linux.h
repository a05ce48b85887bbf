// SPDX-License-Identifier: MIT
// The signals a user sends from the terminal. Ctrl-C (SIGINT) is a request
// to stop, answered like ESC where the program reads keys; a second one
// while the first is still unanswered ends the program. SIGTERM, SIGHUP,
// SIGQUIT and SIGABRT end it as they would anyway, and SIGTSTP (Ctrl-Z)
// stops it, but first the terminal is put back as it was found. A signal
// that was ignored when the program started stays ignored.
#ifndef VARNOK_PLATFORM_LINUX_SIGNALS_LINUX_H
#define VARNOK_PLATFORM_LINUX_SIGNALS_LINUX_H

namespace LinuxSignals {

// Takes over the signals above, until Uninstall() hands them back.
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
// Readable while a Ctrl-C is waiting, so that a wait for input in poll()
// wakes for it with no race; -1 when none could be made.
int WakeFd();

} // namespace LinuxSignals

#endif
