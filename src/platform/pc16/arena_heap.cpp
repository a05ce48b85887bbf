// SPDX-License-Identifier: MIT
// Each block starts with a 16-bit word: its whole length in bytes, even, with
// bit 0 set while it is in use. The blocks of an arena follow one another
// from its start to its end; a free block never follows another free one.
#include "platform/pc16/arena_heap.h"

namespace {

constexpr unsigned Header = 2;
constexpr uint16_t InUse = 1;

uint16_t& Word(byte* p) {
  return *reinterpret_cast<uint16_t*>(p);
}

byte* Even(byte* p) {
  return p + (uintptr_t(p) & 1u);
}

} // namespace

TArenaHeap::TArenaHeap(byte* begin, byte* end, uint32_t physicalBegin) {
  if (end < begin || unsigned(end - begin) > 0xFFF0u)
    end = begin;
  // Bytes from the start of the region to the next 64 KB boundary.
  uint32_t toBoundary = (0x10000u - (physicalBegin & 0xFFFFu)) & 0xFFFFu;
  byte* split = toBoundary != 0 && toBoundary < uint32_t(end - begin) ? begin + toBoundary : end;
  InitArena(arenas[0], begin, split);
  InitArena(arenas[1], split, end);
}

void TArenaHeap::InitArena(TArena& arena, byte* begin, byte* end) {
  // Kept even, so that every block and every header is.
  begin = Even(begin);
  if (end > begin && (uintptr_t(end) & 1u))
    end--;
  if (end - begin < 2 * int(Header))
    end = begin;
  arena.begin = begin;
  arena.end = end;
  if (end != begin)
    Word(begin) = uint16_t(end - begin);
}

PByte TArenaHeap::Alloc(unsigned size) {
  if (size == 0)
    size = 1;
  for (TArena& arena : arenas) {
    if (PByte block = AllocIn(arena, size))
      return block;
  }
  return nullptr;
}

PByte TArenaHeap::AllocIn(TArena& arena, unsigned size) {
  unsigned arenaLength = unsigned(arena.end - arena.begin);
  if (size > arenaLength)
    return nullptr;
  unsigned need = (size + Header + 1) & ~1u;
  for (byte* p = arena.begin; p < arena.end; p += Word(p) & ~InUse) {
    uint16_t length = Word(p);
    if ((length & InUse) || length < need)
      continue;
    if (length - need >= 2 * Header) {
      Word(p + need) = uint16_t(length - need);
      length = uint16_t(need);
    }
    Word(p) = uint16_t(length | InUse);
    return p + Header;
  }
  return nullptr;
}

void TArenaHeap::Free(PByte block) {
  if (block == nullptr)
    return;
  for (TArena& arena : arenas) {
    for (byte* p = arena.begin; p < arena.end; p += Word(p) & ~InUse) {
      if (p + Header == block) {
        if (Word(p) & InUse) {
          Word(p) = uint16_t(Word(p) & ~InUse);
          Merge(arena);
        }
        return;
      }
    }
  }
}

void TArenaHeap::Merge(TArena& arena) {
  for (byte* p = arena.begin; p < arena.end; p += Word(p) & ~InUse) {
    if (Word(p) & InUse)
      continue;
    byte* next = p + Word(p);
    while (next < arena.end && !(Word(next) & InUse)) {
      Word(p) = uint16_t(Word(p) + Word(next));
      next = p + Word(p);
    }
  }
}
