// SPDX-License-Identifier: MIT
#include "platform/linux/process/linux_platform.h"
#include "platform/linux/int13/bios_linux.h"
#include "platform/linux/process/clock_linux.h"
#include "platform/linux/process/console_linux.h"
#include "platform/linux/process/files_posix.h"
#include "platform/linux/process/heap_malloc.h"
#include "platform/linux/process/keyboard_linux.h"
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct TServices {
  TLinuxBios bios;
  TLinuxConsole console;
  TPosixFiles files;
  TMallocHeap heap;
  TLinuxKeyboard keyboard;
  TMonotonicClock clock;
};

TServices* Services;

// A program started with descriptor 0, 1 or 2 closed hands that number to
// the first file it opens, and then reads its own files as the keyboard or
// writes its messages into them. Each closed one is filled first, with
// /dev/null opened the other way round (standard input for writing, the
// others for reading), so that using it fails as on a closed descriptor:
// standard input ends at once, and a write to standard output is reported.
void FillStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    int flags = fd == STDIN_FILENO ? O_WRONLY : O_RDONLY;
    int filler = open("/dev/null", flags);
    if (filler < 0)
      filler = open("/", O_RDONLY | O_DIRECTORY); // no /dev/null: any file will do
    if (filler >= 0 && filler != fd) {
      dup2(filler, fd);
      close(filler);
    }
  }
}

} // namespace

TLinuxPlatform::TLinuxPlatform() {
  FillStandardDescriptors();
  Services = new TServices;
  previous = InstallPlatform(TPlatform{&Services->bios, &Services->keyboard, &Services->console,
                                       &Services->files, &Services->heap});
  previousClock = InstallClock(&Services->clock);
}

TLinuxPlatform::~TLinuxPlatform() {
  InstallClock(previousClock);
  InstallPlatform(previous);
  delete Services;
  Services = nullptr;
}
