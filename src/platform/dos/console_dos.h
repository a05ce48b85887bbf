// SPDX-License-Identifier: MIT
// Standard output and standard error through DOS handles 1 and 2, so that a
// DOS shell can redirect them; each line end is written as CR LF, and the
// text in the DOS character set.
#ifndef VARNOK_PLATFORM_DOS_CONSOLE_DOS_H
#define VARNOK_PLATFORM_DOS_CONSOLE_DOS_H

#include "platform/console.h"

class TDosConsole final : public TConsole {
public:
  void Write(TStream stream, const char* text, unsigned length) override;
  // The messages are the whole report: no progress line.
  void Progress(TActivity, int, int, unsigned, unsigned) override {}
  void ProgressEnd() override {}
  bool OutputLost() override { return outputLost; }

private:
  bool outputLost = false;
};

#endif
