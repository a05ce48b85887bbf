// SPDX-License-Identifier: MIT
// The console keyboard on standard input. On a terminal: raw, unechoed key
// input with PC BIOS key codes for the extended keys; otherwise the bytes of
// standard input answer the prompts, and no key is ever waiting.
#ifndef VARNOK_PLATFORM_LINUX_PROCESS_KEYBOARD_LINUX_H
#define VARNOK_PLATFORM_LINUX_PROCESS_KEYBOARD_LINUX_H

#include "platform/keyboard.h"
#include "platform/linux/process/keydecoder.h"

class TLinuxKeyboard final : public TKeyboard {
public:
  TLinuxKeyboard();
  ~TLinuxKeyboard(); // puts the terminal back as it was found
  TLinuxKeyboard(const TLinuxKeyboard&) = delete;
  TLinuxKeyboard& operator=(const TLinuxKeyboard&) = delete;

  bool KeyWaiting() override;
  byte ReadKey() override;
  // Also takes SIGTERM as a Ctrl-C from the first call on, so that a run
  // that waits between disks ends as an abort instead of dying.
  TIdleEnd Idle(unsigned ms) override;

private:
  enum TInput {
    KEYS,       // key by key, in the program's own mode
    BACKGROUND, // another job has the terminal: nothing is read until it is back
    LINES,      // as the bytes come: not a terminal, or not this program's
  };
  TInput EnterKeyMode();

  bool terminal;          // standard input is a terminal
  bool ended = false;     // standard input has nothing more to give
  bool modeStale = false; // continued since key mode was set: it may be gone
  TKeyDecoder decoder;
};

#endif
