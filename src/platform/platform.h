// SPDX-License-Identifier: MIT
// The platform services the core runs on. A program (or a test) installs one
// implementation of each before it calls into the core.
#ifndef VARNOK_PLATFORM_PLATFORM_H
#define VARNOK_PLATFORM_PLATFORM_H

#include "platform/bios.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/keyboard.h"

struct TPlatform {
  TBios* bios;
  TKeyboard* keyboard;
  TConsole* console;
  TFiles* files;
  THeap* heap;
};

// Installs `platform` and returns the one it replaces.
TPlatform InstallPlatform(const TPlatform& platform);

#endif
