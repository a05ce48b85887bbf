// SPDX-License-Identifier: MIT
// Where the program's one segment lies in physical memory.
#ifndef VARNOK_PLATFORM_PC16_SEGMENT_H
#define VARNOK_PLATFORM_PC16_SEGMENT_H

#include <stdint.h>

inline uint16_t DataSegment() {
  uint16_t segment;
  asm("mov %%ds, %0" : "=r"(segment));
  return segment;
}

// The physical address of a near pointer.
inline uint32_t Physical(const void* p) {
  return (uint32_t(DataSegment()) << 4) + uint16_t(uintptr_t(p));
}

#endif
