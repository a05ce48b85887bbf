// SPDX-License-Identifier: MIT
// Keys from DOS standard input. At the console a key comes as DOS gives it,
// an extended key as 0 and then its second code; Ctrl-C and Ctrl-Break count
// as ESC, and DOS does not end the program for them. Redirected from a file,
// standard input answers the prompts byte by byte, its end counts as ESC,
// and the abort poll between track sides never looks at it: it looks at the
// keyboard itself for ESC, Ctrl-C and Ctrl-Break.
#ifndef VARNOK_PLATFORM_DOS_KEYBOARD_DOS_H
#define VARNOK_PLATFORM_DOS_KEYBOARD_DOS_H

#include "platform/keyboard.h"

class TDosKeyboard final : public TKeyboard {
public:
  // Points INT 23h (Ctrl-C) at the program, which DOS puts back when the
  // program ends, and INT 1Bh (Ctrl-Break), which the program puts back
  // itself when it ends, however it ends.
  TDosKeyboard();

  bool KeyWaiting() override;
  byte ReadKey() override;
  // Halts the processor until the next interrupt between looks, so that a
  // wait costs nothing. Ctrl-C and Ctrl-Break end it as an interrupt; with
  // standard input redirected, only ESC typed at the keyboard is a key.
  TIdleEnd Idle(unsigned ms) override;

private:
  bool console;   // standard input is the console, not a file or another device
  bool ended;     // a redirected standard input has no more bytes
  bool afterZero; // the last key was the first code of an extended key
};

#endif
