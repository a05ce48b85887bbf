// SPDX-License-Identifier: MIT
// DOS's critical errors (INT 24h) answered by the program: a file call on a
// write-protected, empty or failing drive fails at once, and the program
// tells of it in its own words, where DOS would ask "Abort, Retry, Fail?"
// in the middle of its output and wait for a key.
#ifndef VARNOK_PLATFORM_DOS_CRITICAL_DOS_H
#define VARNOK_PLATFORM_DOS_CRITICAL_DOS_H

#include <stdint.h>

// Points INT 24h at the program's handler. DOS puts back the parent's
// vector from the program segment prefix whenever the program ends, also
// where DOS itself ends it.
void InstallCriticalHandler();

// The DOS error code of the last critical error (13h write-protected, 15h
// drive not ready, ...), for a call that failed with 53h, "fail on INT
// 24h"; 53h itself when none came.
uint16_t CriticalErrorCode();

#endif
