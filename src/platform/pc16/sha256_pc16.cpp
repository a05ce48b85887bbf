// SPDX-License-Identifier: MIT
// The 16-bit programs have no library for SHA-256: the core's code serves.
#include "core/sha256.h"
#include "platform/sha256.h"

namespace {

class TCoreEngine final : public TSha256Engine {
public:
  void Begin() override { state = TSha256(); }
  void Add(PCByte data, unsigned length) override { state.Add(data, length); }
  void End(byte digest[32]) override { state.End(digest); }

private:
  TSha256 state;
};

} // namespace

// Made at the first use, so that a program that never digests anything
// (the linker leaves the code out) carries none of it.
TSha256Engine& Sha256Engine() {
  static TCoreEngine engine;
  return engine;
}
