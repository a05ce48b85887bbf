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

// A far pointer to a near one: its segment in the high word, its offset in
// the low one, as an interrupt vector holds it.
inline uint32_t FarPointer(const void* p) {
  return uint32_t(DataSegment()) << 16 | uint16_t(uintptr_t(p));
}

// The byte `offset` bytes on from far pointer `at`.
inline uint8_t FarByte(uint32_t at, unsigned offset) {
  uint8_t value;
  asm volatile("mov %1, %%fs\n\tmovb %%fs:(%2), %0"
               : "=q"(value)
               : "r"(uint16_t(at >> 16)), "b"(uint16_t(at + offset))
               : "memory");
  return value;
}

// Interrupt vector `n` of the table at 0000:0000h, read and written in one
// 32-bit move each, so that no interrupt comes between its two halves.
inline uint32_t GetVector(uint8_t n) {
  uint32_t value;
  asm volatile("mov %2, %%fs\n\tmovl %%fs:(%1), %0"
               : "=r"(value)
               : "b"(uint16_t(n * 4)), "r"(uint16_t(0))
               : "memory");
  return value;
}
inline void SetVector(uint8_t n, uint32_t value) {
  asm volatile("mov %2, %%fs\n\tmovl %0, %%fs:(%1)"
               :
               : "r"(value), "b"(uint16_t(n * 4)), "r"(uint16_t(0))
               : "memory");
}

#endif
