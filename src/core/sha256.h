// SPDX-License-Identifier: MIT
// SHA-256 in plain 32-bit arithmetic, for the programs that have no library
// to take it from (the 16-bit builds). No 64-bit division, no heap: the
// message length is kept as two 32-bit halves.
#ifndef VARNOK_CORE_SHA256_H
#define VARNOK_CORE_SHA256_H

#include "platform/types.h"

constexpr unsigned Sha256Bytes = 32;

class TSha256 {
public:
  TSha256();
  void Add(PCByte data, unsigned length);
  // The digest of everything added; the object is spent afterwards.
  void End(byte digest[Sha256Bytes]);

private:
  void Block(const byte* block);

  uint32_t h[8];
  uint32_t lengthLow, lengthHigh; // bytes added so far
  byte pending[64];
  unsigned used; // bytes in `pending`
};

// The digest in 64 lower-case hexadecimal digits and a terminating zero, as
// sha256sum prints it.
void Sha256Hex(const byte digest[Sha256Bytes], char hex[2 * Sha256Bytes + 1]);

#endif
