// SPDX-License-Identifier: MIT
// Console text output and the progress line of a whole-disk walk.
#ifndef VARNOK_PLATFORM_CONSOLE_H
#define VARNOK_PLATFORM_CONSOLE_H

#include "platform/types.h"

enum TStream { OUT_STREAM = 1, ERR_STREAM = 2 };

enum TActivity { ACT_READ, ACT_WRITE, ACT_VERIFY, ACT_FORMAT, ACT_CLEAR };

// Whether a person watches the console, for what is drawn only for one.
enum TTerminal {
  TERMINAL_NONE,  // a stream goes to a pipe or a file, or the console cannot tell
  TERMINAL_PLAIN, // a terminal, without colours (or NO_COLOR asks for none)
  TERMINAL_COLOUR // a terminal that takes the ANSI colour sequences
};

class TConsole {
public:
  virtual void Write(TStream stream, const char* text, unsigned length) = 0;
  // The walk is at the given track side, `done` of `total` track sides
  // finished. Purely informative: a console may show it or ignore it.
  virtual void Progress(TActivity activity, int track, int side, unsigned done, unsigned total) = 0;
  // The walk is over; whatever Progress showed goes away.
  virtual void ProgressEnd() = 0;
  // One line of what the program waits for, shown where Progress would be
  // and taken away alike by ProgressEnd. Purely informative, as Progress.
  virtual void Status(const char* text) { (void)text; }
  // A write to standard output has failed, and the console has said so on
  // standard error: what the run had to report is lost, and the run fails.
  virtual bool OutputLost() = 0;
  virtual TTerminal Terminal() { return TERMINAL_NONE; }

protected:
  ~TConsole() = default;
};

void ConWrite(TStream stream, const char* text, unsigned length);
void ConProgress(TActivity activity, int track, int side, unsigned done, unsigned total);
void ConProgressEnd();
void ConStatus(const char* text);
bool ConOutputLost();
TTerminal ConTerminal();

#endif
