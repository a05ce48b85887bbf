// SPDX-License-Identifier: MIT
#ifndef VARNOK_PLATFORM_LINUX_PROCESS_HEAP_MALLOC_H
#define VARNOK_PLATFORM_LINUX_PROCESS_HEAP_MALLOC_H

#include "platform/heap.h"

// Hands out blocks of the C heap, which go back through Free; null is accepted there.
class TMallocHeap final : public THeap {
public:
  PByte Alloc(unsigned size) override;
  void Free(PByte block) override;
};

#endif
