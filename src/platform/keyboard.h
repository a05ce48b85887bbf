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

class TKeyboard {
public:
  // True when a key is waiting; never waits.
  virtual bool KeyWaiting() = 0;
  // Waits for one key, without echo. An extended key (arrows, function keys)
  // gives 0 first and its second code on the next call.
  virtual byte ReadKey() = 0;

protected:
  ~TKeyboard() = default;
};

bool KeyWaiting();
byte ReadKey();

#endif
