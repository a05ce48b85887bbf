// SPDX-License-Identifier: MIT
// Standard output and standard error through DOS handles 1 and 2, so that a
// DOS shell can redirect them; each line end is written as CR LF, and the
// text in the DOS character set.
#ifndef VARNOK_PLATFORM_DOS_CONSOLE_DOS_H
#define VARNOK_PLATFORM_DOS_CONSOLE_DOS_H

#include "platform/console.h"
#include <stdint.h>

class TDosConsole final : public TConsole {
public:
  void Write(TStream stream, const char* text, unsigned length) override;
  // The messages are the whole report: no progress line.
  void Progress(TActivity, int, int, unsigned, unsigned) override {}
  // The status line, on the console only; taken away again with spaces.
  void ProgressEnd() override;
  void Status(const char* text) override;
  bool OutputLost() override { return outputLost; }
  // Both standard output and standard error are the console. DOS's console
  // takes no colour sequences (only with ANSI.SYS loaded): plain always.
  TTerminal Terminal() override;

private:
  bool IsConsole(uint16_t handle);

  bool outputLost = false;
  uint8_t known = 0;    // handles whose kind was asked for, a bit each
  uint8_t console = 0;  // of those, the ones that are the console's output
  uint8_t column = 0;   // of the console's cursor, as far as the text written tells
  bool wrapped = false; // the last character filled the line, and the cursor went on
  uint8_t shown = 0;    // length of the status line on the screen
};

#endif
