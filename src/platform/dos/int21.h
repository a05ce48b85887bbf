// SPDX-License-Identifier: MIT
// Calls of the DOS services, INT 21h.
#ifndef VARNOK_PLATFORM_DOS_INT21_H
#define VARNOK_PLATFORM_DOS_INT21_H

#include <stdint.h>

struct TDosRegs {
  uint16_t ax, bx, cx, dx, si, di;
  bool carry; // set on return when the call failed; AX then holds the DOS error code
};

// One INT 21h call. DS and ES stay the program's data segment.
void Int21(TDosRegs& regs);

// The offset of a near pointer, for DS:DX and the like.
inline uint16_t Near(const void* p) {
  return uint16_t(uintptr_t(p));
}

// A byte outside the program's data segment.
inline uint8_t PeekByte(uint16_t segment, uint16_t offset) {
  uint8_t value;
  asm volatile("mov %1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(value) : "r"(segment), "b"(offset));
  return value;
}

// The segment of the program segment prefix; the start-up sets it.
extern "C" uint16_t DosPspSegment;

// A byte or a word of the program segment prefix.
inline uint8_t PspByte(uint16_t offset) {
  return PeekByte(DosPspSegment, offset);
}
inline uint16_t PspWord(uint16_t offset) {
  return uint16_t(PspByte(offset) | PspByte(uint16_t(offset + 1)) << 8);
}

// DOS error codes the program tells apart.
enum TDosError : uint16_t {
  DOS_FILE_NOT_FOUND = 0x02,
  DOS_PATH_NOT_FOUND = 0x03,
  DOS_FILE_EXISTS = 0x50,
  DOS_FAIL_ON_INT24 = 0x53 // the critical error handler answered Fail
};

// The reason for DOS error `code`, as a short text.
const char* DosErrorText(uint16_t code);

#endif
