#include "platform/linux/console_linux.h"
#include <cerrno>
#include <unistd.h>

void TLinuxConsole::Write(TStream stream, const char* text, unsigned length) {
  int fd = stream == OUT_STREAM ? STDOUT_FILENO : STDERR_FILENO;
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return; // a closed or full console has nobody left to tell
    text += n;
    length -= unsigned(n);
  }
}

void TLinuxConsole::Progress(TActivity, int, int, unsigned, unsigned) {}

void TLinuxConsole::ProgressEnd() {}
