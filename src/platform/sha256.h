// SPDX-License-Identifier: MIT
// SHA-256, from a well-kept library where the platform has one; the 16-bit
// programs, which have none, take the core's own code.
#ifndef VARNOK_PLATFORM_SHA256_H
#define VARNOK_PLATFORM_SHA256_H

#include "platform/types.h"

class TSha256Engine {
public:
  // Starts a digest afresh, forgetting anything added before.
  virtual void Begin() = 0;
  virtual void Add(PCByte data, unsigned length) = 0;
  // The 32 bytes of the digest of everything added since Begin.
  virtual void End(byte digest[32]) = 0;

protected:
  ~TSha256Engine() = default;
};

// The program's one engine: one digest at a time.
TSha256Engine& Sha256Engine();

#endif
