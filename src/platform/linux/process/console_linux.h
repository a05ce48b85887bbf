// SPDX-License-Identifier: MIT
// Console output on file descriptors 1 and 2, and the progress line of a
// whole-disk walk on standard error when that is a terminal. A write to
// standard output that fails is reported once on standard error.
#ifndef VARNOK_PLATFORM_LINUX_PROCESS_CONSOLE_LINUX_H
#define VARNOK_PLATFORM_LINUX_PROCESS_CONSOLE_LINUX_H

#include "platform/console.h"

class TLinuxConsole final : public TConsole {
public:
  TLinuxConsole() = default;
  ~TLinuxConsole(); // takes the progress line away if it is still shown
  TLinuxConsole(const TLinuxConsole&) = delete;
  TLinuxConsole& operator=(const TLinuxConsole&) = delete;

  void Write(TStream stream, const char* text, unsigned length) override;
  void Progress(TActivity activity, int track, int side, unsigned done, unsigned total) override;
  void ProgressEnd() override;
  void Status(const char* text) override;
  bool OutputLost() override { return outputLost; }
  // A terminal when standard output and standard error are both one;
  // colours unless it is a plain one or NO_COLOR is set and not empty.
  TTerminal Terminal() override;

private:
  bool ShowsProgress();
  void Draw(const char* text, unsigned length);

  enum { UNKNOWN, NO, YES } terminal = UNKNOWN; // whether standard error is one
  bool plain = false;                           // the terminal cannot erase a line; blanks do it
  unsigned width = 0;                           // of the terminal, 0 when unknown
  char shown[96] = {};                          // the text on the progress line
  unsigned shownLength = 0;
  char due[96] = {}; // the latest text, when it was not drawn for want of time
  unsigned dueLength = 0;
  long long lastDraw = 0; // when the line was last drawn, in ms
  bool outputLost = false;
};

#endif
