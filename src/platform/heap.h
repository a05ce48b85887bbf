// SPDX-License-Identifier: MIT
// Track buffers and format tables come from here and go back here.
#ifndef VARNOK_PLATFORM_HEAP_H
#define VARNOK_PLATFORM_HEAP_H

#include "platform/types.h"

class THeap {
public:
  // A block of `size` bytes, or a null pointer when there is no room.
  virtual PByte Alloc(unsigned size) = 0;
  virtual void Free(PByte block) = 0;

protected:
  ~THeap() = default;
};

PByte HeapAlloc(unsigned size);
void HeapFree(PByte block);

#endif
