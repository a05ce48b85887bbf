// SPDX-License-Identifier: MIT
// The console keyboard, as the PC BIOS keyboard services present it.
#ifndef VARNOK_PLATFORM_KEYBOARD_H
#define VARNOK_PLATFORM_KEYBOARD_H

#include "platform/types.h"

// The codes the front end and the disk operations act on.
constexpr byte KEY_LF = 10;
constexpr byte KEY_ENTER = 13;
constexpr byte KEY_ESC = 27;
constexpr byte KEY_SPACE = 32;

// How an idle wait ended.
enum TIdleEnd {
  IDLE_TIMEOUT,  // the time passed with nothing happening
  IDLE_KEY,      // a key is waiting
  IDLE_INTERRUPT // Ctrl-C, or a request to end the program; it has been taken
};

class TKeyboard {
public:
  // True when a key is waiting; never waits.
  virtual bool KeyWaiting() = 0;
  // Waits for one key, without echo. An extended key (arrows, function keys)
  // gives 0 first and its second code on the next call.
  virtual byte ReadKey() = 0;
  // Waits up to `ms` milliseconds, using no processor time meanwhile, for a
  // key of the console or Ctrl-C. A keyboard that cannot wait so only looks.
  virtual TIdleEnd Idle(unsigned ms) {
    (void)ms;
    return KeyWaiting() ? IDLE_KEY : IDLE_TIMEOUT;
  }

protected:
  ~TKeyboard() = default;
};

bool KeyWaiting();
byte ReadKey();
TIdleEnd Idle(unsigned ms);

#endif
