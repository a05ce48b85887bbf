// SPDX-License-Identifier: MIT
// The heap of a 16-bit build: first fit over one region of the program's
// segment. The PC's DMA controller cannot carry a transfer across a 64 KB
// physical boundary (the BIOS answers 09h), so when such a boundary falls
// inside the region, the region is split there into two arenas and no block
// ever spans it.
#ifndef VARNOK_PLATFORM_PC16_ARENA_HEAP_H
#define VARNOK_PLATFORM_PC16_ARENA_HEAP_H

#include "platform/heap.h"

class TArenaHeap final : public THeap {
public:
  // The region [begin, end), of less than 64 KB, whose first byte lies at
  // physical address `physicalBegin`.
  TArenaHeap(byte* begin, byte* end, uint32_t physicalBegin);

  PByte Alloc(unsigned size) override;
  void Free(PByte block) override;

private:
  struct TArena {
    byte* begin;
    byte* end;
  };
  static void InitArena(TArena& arena, byte* begin, byte* end);
  static PByte AllocIn(TArena& arena, unsigned size);
  static void Merge(TArena& arena);

  TArena arenas[2];
};

#endif
