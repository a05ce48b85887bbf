// SPDX-License-Identifier: MIT
// The terminal key decoder on arbitrary byte streams: escape sequences cut
// anywhere, by the end of the input or by the time running out between two
// bytes.
//
// Input: byte 0 says after which bytes the time runs out (bit i: after every
// byte whose index is i modulo 8), byte 1 (bits 0-2) how many bytes are fed
// before the keys are taken (0: after every byte); the rest is the stream.
#include "platform/linux/process/keydecoder.h"
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  const uint8_t expireMask = data[0];
  const unsigned batch = data[1] & 7u;
  TKeyDecoder decoder;
  size_t escIn = 0, escOut = 0;

  // Takes every waiting key. Keys taken after every byte come whole: an
  // extended key's 0 always has its second code behind it.
  auto drain = [&](bool whole) {
    while (decoder.Ready()) {
      byte code = decoder.Take();
      if (code == 27)
        escOut++;
      if (code == 0) {
        if (whole && !decoder.Ready())
          abort();
        decoder.Take();
      }
    }
    if (decoder.Take() != 0) // nothing waiting gives 0
      abort();
  };

  for (size_t i = 2; i < size; i++) {
    decoder.Feed(data[i]);
    escIn += data[i] == 27;
    if (expireMask & (1u << (i % 8))) {
      decoder.Expire();
      if (decoder.Partial())
        abort();
    }
    if (batch == 0 || (i - 2) % batch == batch - 1)
      drain(batch == 0);
  }
  decoder.Expire();
  if (decoder.Partial())
    abort();
  drain(batch == 0);
  // An ESC key comes only from an ESC byte: a cut or unknown sequence is
  // never taken for one.
  if (escOut > escIn)
    abort();
  return 0;
}
