// SPDX-License-Identifier: MIT
#include "platform/linux/process/heap_malloc.h"
#include <cstdlib>

// Takes blocks from malloc, with 1 byte for size 0, since malloc(0) may return null.
PByte TMallocHeap::Alloc(unsigned size) {
  return static_cast<PByte>(malloc(size == 0 ? 1 : size));
}

void TMallocHeap::Free(PByte block) {
  free(block);
}
