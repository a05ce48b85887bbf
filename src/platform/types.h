// SPDX-License-Identifier: MIT
// Basic types shared by the core and the platform layer.
#ifndef VARNOK_PLATFORM_TYPES_H
#define VARNOK_PLATFORM_TYPES_H

#include <stdint.h>

typedef uint8_t byte;

// A pointer into a track buffer. The DOS program keeps its buffers inside
// its one 64 KB segment, so a near pointer serves there too.
typedef byte* PByte;
// The same for a buffer that is only read.
typedef const byte* PCByte;

#endif
