// Console output on file descriptors 1 and 2.
#ifndef VARNOK_PLATFORM_LINUX_CONSOLE_LINUX_H
#define VARNOK_PLATFORM_LINUX_CONSOLE_LINUX_H

#include "platform/console.h"

class TLinuxConsole final : public TConsole {
public:
  void Write(TStream stream, const char* text, unsigned length) override;
  void Progress(TActivity activity, int track, int side, unsigned done, unsigned total) override;
  void ProgressEnd() override;
};

#endif
