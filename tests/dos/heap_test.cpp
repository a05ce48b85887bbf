// SPDX-License-Identifier: MIT
// The 16-bit heap on this host: a region placed at chosen physical addresses,
// so that a 64 KB boundary falls where the test wants it.
#include "platform/pc16/arena_heap.h"
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr unsigned TrackBuffer = 36 * 512; // one track side of a 2.88 MB disk

alignas(16) byte Region[40000];

uint32_t PhysicalOf(const byte* p, uint32_t physicalBegin) {
  return physicalBegin + uint32_t(p - Region);
}

bool CrossesBoundary(const byte* block, unsigned size, uint32_t physicalBegin) {
  uint32_t first = PhysicalOf(block, physicalBegin);
  return first >> 16 != (first + size - 1) >> 16;
}

TEST(DosHeap, TrackBuffersNeverCrossA64KBoundary) {
  // The boundary at every 2 KB step through the region, and beyond it.
  for (uint32_t toBoundary = 0; toBoundary <= sizeof(Region) + 2048; toBoundary += 2048) {
    uint32_t physicalBegin = 0x30000 - toBoundary;
    TArenaHeap heap(Region, Region + sizeof(Region), physicalBegin);
    SCOPED_TRACE("boundary " + std::to_string(toBoundary) + " bytes into the region");
    std::vector<PByte> blocks;
    while (PByte block = heap.Alloc(TrackBuffer)) {
      EXPECT_GE(block, Region);
      EXPECT_LE(block + TrackBuffer, Region + sizeof(Region));
      EXPECT_FALSE(CrossesBoundary(block, TrackBuffer, physicalBegin));
      blocks.push_back(block);
    }
    // Two fit whenever the boundary leaves room for them on its two sides.
    bool roomForTwo =
        toBoundary == 0 || toBoundary >= sizeof(Region) || toBoundary >= 2 * (TrackBuffer + 2) ||
        sizeof(Region) - toBoundary >= 2 * (TrackBuffer + 2) ||
        (toBoundary >= TrackBuffer + 2 && sizeof(Region) - toBoundary >= TrackBuffer + 2);
    if (roomForTwo) {
      EXPECT_EQ(blocks.size(), 2u);
    }
    for (size_t i = 0; i < blocks.size(); i++) {
      for (size_t j = i + 1; j < blocks.size(); j++)
        EXPECT_TRUE(blocks[i] + TrackBuffer <= blocks[j] || blocks[j] + TrackBuffer <= blocks[i]);
    }
  }
}

TEST(DosHeap, FreedBlocksMergeAndServeAgain) {
  TArenaHeap heap(Region, Region + sizeof(Region), 0x10000); // no boundary inside
  std::vector<PByte> small;
  for (int i = 0; i < 50; i++) {
    PByte block = heap.Alloc(100);
    ASSERT_NE(block, nullptr);
    small.push_back(block);
  }
  EXPECT_EQ(heap.Alloc(sizeof(Region)), nullptr);
  // Freed in an order that leaves neighbours to merge on both sides.
  for (size_t i = 0; i < small.size(); i += 2)
    heap.Free(small[i]);
  for (size_t i = 1; i < small.size(); i += 2)
    heap.Free(small[i]);
  PByte first = heap.Alloc(TrackBuffer);
  PByte second = heap.Alloc(TrackBuffer);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(heap.Alloc(TrackBuffer), nullptr);
  heap.Free(second);
  heap.Free(first);
  heap.Free(first);   // a second release of the same block is ignored
  heap.Free(nullptr); // as is a null pointer
  EXPECT_NE(heap.Alloc(2 * TrackBuffer), nullptr);
}

TEST(DosHeap, HugeRequestsFailCleanly) {
  TArenaHeap heap(Region, Region + sizeof(Region), 0x10000);
  EXPECT_EQ(heap.Alloc(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(heap.Alloc(sizeof(Region)), nullptr);
  EXPECT_NE(heap.Alloc(0), nullptr);
}

} // namespace
