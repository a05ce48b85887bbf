// SPDX-License-Identifier: MIT
// The small runtime of the 16-bit real-mode builds: what the compiler and the
// core need from a C and C++ library, written for one 64 KB segment.
#ifndef VARNOK_PLATFORM_PC16_RUNTIME_H
#define VARNOK_PLATFORM_PC16_RUNTIME_H

#include "platform/heap.h"

// The heap behind operator new and delete; the platform sets it up at start.
void Pc16SetHeap(THeap* heap);

// Runs the static constructors; the start-up calls it before main().
extern "C" void Pc16RunConstructors();

// Ends the program at once after a fault the program cannot go on from (a
// pure virtual call). Each 16-bit platform supplies it.
[[noreturn]] void Pc16Abort();

#endif
