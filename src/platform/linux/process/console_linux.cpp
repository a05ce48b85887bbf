// SPDX-License-Identifier: MIT
#include "platform/linux/process/console_linux.h"
#include "platform/linux/process/posix_io.h"
#include "platform/linux/process/signals_linux.h"
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Shared with the signal handlers: a program that dies or stops in the middle
// of a walk takes its progress line with it.
volatile sig_atomic_t LineShown = 0;  // the progress line is on the screen
volatile sig_atomic_t PlainErase = 0; // erase with blanks, this many

const char EraseLine[] = "\r\033[K";
const char Blanks[] = "                                                                  "
                      "                              ";

// Async-signal-safe. Returns 0, or the errno of the write that failed.
int Put(int fd, const char* text, size_t length) {
  return WriteFull(fd, reinterpret_cast<PCByte>(text), length).error;
}

// The line is redrawn at most this often: on a terminal each redraw costs
// about as much as the transfer of a track side of a virtual disk.
constexpr long long RedrawMs = 100;

long long NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Async-signal-safe.
void Erase() {
  if (!LineShown)
    return;
  LineShown = 0;
  if (PlainErase == 0) {
    Put(STDERR_FILENO, EraseLine, sizeof(EraseLine) - 1);
    return;
  }
  char text[sizeof(Blanks) + 1];
  size_t blanks = size_t(PlainErase) < sizeof(Blanks) - 1 ? size_t(PlainErase) : sizeof(Blanks) - 1;
  text[0] = '\r';
  memcpy(text + 1, Blanks, blanks);
  text[blanks + 1] = '\r';
  Put(STDERR_FILENO, text, blanks + 2);
}

const char* const ActivityNames[] = {"Reading", "Writing", "Comparing", "Formatting", "Clearing"};
constexpr unsigned BarLength = 20;

} // namespace

TLinuxConsole::~TLinuxConsole() {
  Erase();
  LinuxSignals::RemoveCleanup(Erase);
}

void TLinuxConsole::Write(TStream stream, const char* text, unsigned length) {
  Erase(); // the next Progress brings it back below the message
  if (stream != OUT_STREAM) {
    Put(STDERR_FILENO, text, length); // when that fails, nobody is left to tell
    return;
  }
  int error = Put(STDOUT_FILENO, text, length);
  if (error == 0 || outputLost)
    return;
  outputLost = true;
  char message[160];
  int made =
      snprintf(message, sizeof(message), "Cannot write to standard output: %s\n", strerror(error));
  if (made > 0)
    Put(STDERR_FILENO, message,
        size_t(made) < sizeof(message) ? size_t(made) : sizeof(message) - 1);
}

bool TLinuxConsole::ShowsProgress() {
  if (terminal == UNKNOWN) {
    terminal = isatty(STDERR_FILENO) == 1 ? YES : NO;
    const char* term = getenv("TERM");
    plain = term == nullptr || *term == '\0' || strcmp(term, "dumb") == 0;
    if (terminal == YES)
      LinuxSignals::AddCleanup(Erase);
  }
  return terminal == YES;
}

TTerminal TLinuxConsole::Terminal() {
  // Standard output too: what a pipe or a file takes from a run stays as
  // it was, whatever standard error is.
  if (!ShowsProgress() || isatty(STDOUT_FILENO) != 1 || outputLost)
    return TERMINAL_NONE;
  const char* noColour = getenv("NO_COLOR");
  return plain || (noColour != nullptr && *noColour != '\0') ? TERMINAL_PLAIN : TERMINAL_COLOUR;
}

void TLinuxConsole::Progress(TActivity activity, int track, int side, unsigned done,
                             unsigned total) {
  if (!ShowsProgress())
    return;
  if (done > total)
    done = total;
  unsigned percent = total == 0 ? 0 : unsigned(uint64_t(done) * 100 / total);
  unsigned filled = total == 0 ? 0 : unsigned(uint64_t(done) * BarLength / total);
  char bar[BarLength + 1];
  for (unsigned i = 0; i < BarLength; i++)
    bar[i] = i < filled ? '#' : '.';
  bar[BarLength] = '\0';
  unsigned index = unsigned(activity);
  const char* name =
      index < sizeof(ActivityNames) / sizeof(ActivityNames[0]) ? ActivityNames[index] : "Working";

  char text[sizeof(shown)];
  int made = snprintf(text, sizeof(text), "%-10s track %2d side %d  [%s] %3u%%", name, track, side,
                      bar, percent);
  if (made <= 0)
    return;
  unsigned length = unsigned(made) < sizeof(text) ? unsigned(made) : unsigned(sizeof(text) - 1);
  if (LineShown && length == shownLength && memcmp(text, shown, length) == 0) {
    dueLength = 0;
    return;
  }
  // The start of a walk is drawn at once; after that, what is due waits for
  // the next redraw, or for the end of the walk.
  long long now = NowMs();
  if (done != 0 && now - lastDraw < RedrawMs) {
    memcpy(due, text, length);
    dueLength = length;
    return;
  }
  lastDraw = now;
  dueLength = 0;
  Draw(text, length);
}

void TLinuxConsole::Draw(const char* text, unsigned length) {
  if (!LineShown) {
    // Asked again each time the line comes back, which is seldom: at the
    // start of a walk and after a message.
    struct winsize size;
    width = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  }
  // A line as wide as the terminal wraps, and CR no longer reaches its start.
  unsigned fit = length;
  if (width != 0 && fit >= width)
    fit = width - 1;
  char line[sizeof(shown) + 8];
  unsigned at = 0;
  line[at++] = '\r';
  memcpy(line + at, text, fit);
  at += fit;
  if (!plain) {
    memcpy(line + at, "\033[K", 3);
    at += 3;
  }
  Put(STDERR_FILENO, line, at);
  memcpy(shown, text, length);
  shownLength = length;
  PlainErase = plain ? sig_atomic_t(fit) : 0;
  LineShown = 1;
}

void TLinuxConsole::ProgressEnd() {
  // The walk's last state, so that a record of the terminal shows where the
  // walk ended, then the line goes.
  if (dueLength != 0)
    Draw(due, dueLength);
  dueLength = 0;
  Erase();
}

void TLinuxConsole::Status(const char* text) {
  if (!ShowsProgress())
    return;
  const size_t length = strlen(text);
  dueLength = 0;
  Draw(text, unsigned(length < sizeof(shown) ? length : sizeof(shown)));
}
