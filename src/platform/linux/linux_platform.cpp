// SPDX-License-Identifier: MIT
#include "platform/linux/linux_platform.h"
#include "platform/linux/bios_linux.h"
#include "platform/linux/console_linux.h"
#include "platform/linux/files_posix.h"
#include "platform/linux/heap_malloc.h"
#include "platform/linux/keyboard_linux.h"

namespace {

// Holds the five Linux services in one heap object and keeps pointers to them installed as the
// platform for as long as a TLinuxPlatform lives.
struct TServices {
  TLinuxBios bios;
  TLinuxConsole console;
  TPosixFiles files;
  TMallocHeap heap;
  TLinuxKeyboard keyboard;
};

TServices* Services;

} // namespace

TLinuxPlatform::TLinuxPlatform() {
  Services = new TServices;
  previous = InstallPlatform(TPlatform{&Services->bios, &Services->keyboard, &Services->console,
                                       &Services->files, &Services->heap});
}

TLinuxPlatform::~TLinuxPlatform() {
  // The earlier platform goes back first, so the installed one never points at deleted services.
  InstallPlatform(previous);
  delete Services;
  Services = nullptr;
}
