// SPDX-License-Identifier: MIT
// Turns the bytes a terminal sends for a keypress into the key codes of the
// PC BIOS keyboard services: plain keys as their character, ESC as 27,
// Backspace as 8, and the extended keys (arrows, editing keys, function keys)
// as 0 followed by their PC scan code.
//
// Terminals send the extended keys as escape sequences (xterm and VT: ESC [ A,
// ESC O P, ESC [ 1 1 ~, ESC [ 1 ; 5 C; the Linux console: ESC [ [ A), so a
// lone ESC can only be told from the start of a sequence by the time that
// passes before the next byte: the caller waits a little while Partial() is
// true and calls Expire() when nothing more came. A sequence that is not
// understood, or one that is cut short, gives 0 and 0: it is never taken for
// ESC, which would abort whatever the user was doing.
#ifndef VARNOK_PLATFORM_LINUX_PROCESS_KEYDECODER_H
#define VARNOK_PLATFORM_LINUX_PROCESS_KEYDECODER_H

#include "platform/types.h"

class TKeyDecoder {
public:
  // One byte from the terminal.
  void Feed(byte b);
  // No further byte came in time: a lone ESC is ESC, a cut sequence unknown.
  void Expire();
  // In the middle of a sequence; the next byte, or Expire(), completes it.
  bool Partial() const { return state != IDLE; }
  // A key code is waiting to be taken.
  bool Ready() const { return count != 0; }
  // The oldest waiting key code; 0 when none is waiting.
  byte Take();

  // How long a terminal may take between the bytes of one sequence.
  static constexpr int SequenceTimeoutMs = 50;

private:
  enum TState { IDLE, ESCAPE, CSI, SS3, CONSOLE_F };

  void Put(byte code);
  void Extended(byte scan) {
    if (count + 2 > sizeof(queue))
      return; // the two codes go in together or not at all
    Put(0);
    Put(scan);
  }
  void Unknown() { Extended(0); }
  void FinishCsi(byte final);
  void FinishSs3(byte final);
  void Reset();

  TState state = IDLE;
  // Parameters of a CSI or SS3 sequence: the first two numbers, and how many
  // bytes of it came, so that an endless sequence is cut off.
  unsigned params[2] = {0, 0};
  unsigned paramIndex = 0;
  unsigned length = 0;
  bool oddParams = false; // characters a key sequence never holds

  byte queue[8] = {};
  unsigned head = 0;
  unsigned count = 0;
};

#endif
