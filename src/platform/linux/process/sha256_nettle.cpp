// SPDX-License-Identifier: MIT
// SHA-256 from nettle, which picks the processor's SHA instructions where
// there are any.
#include "platform/sha256.h"
#include <nettle/sha2.h>

namespace {

class TNettleEngine final : public TSha256Engine {
public:
  void Begin() override { sha256_init(&context); }
  void Add(PCByte data, unsigned length) override { sha256_update(&context, length, data); }
  void End(byte digest[32]) override { sha256_digest(&context, SHA256_DIGEST_SIZE, digest); }

private:
  sha256_ctx context{};
};

TNettleEngine Engine;

} // namespace

TSha256Engine& Sha256Engine() {
  return Engine;
}
