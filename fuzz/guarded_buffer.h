// SPDX-License-Identifier: MIT
// A buffer that lives for the whole fuzzing run, of which each call may see
// only the part it is allowed to touch: the rest is poisoned, so that
// AddressSanitizer stops at any access outside that part, as it would at a
// buffer allocated for the call alone, without the cost of the allocation.
#ifndef VARNOK_FUZZ_GUARDED_BUFFER_H
#define VARNOK_FUZZ_GUARDED_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sanitizer/asan_interface.h>

template <size_t Capacity> class TGuardedBuffer {
public:
  TGuardedBuffer() { ASAN_POISON_MEMORY_REGION(bytes, sizeof bytes); }
  ~TGuardedBuffer() { ASAN_UNPOISON_MEMORY_REGION(bytes, sizeof bytes); }
  TGuardedBuffer(const TGuardedBuffer&) = delete;
  TGuardedBuffer& operator=(const TGuardedBuffer&) = delete;

  // `length` bytes open to access, filled with `fill`, with poison right
  // before and right after them: the window starts on a granule of the
  // shadow memory, so the poison begins at its last byte whatever its
  // length.
  uint8_t* Open(size_t length, uint8_t fill) {
    if (length > Capacity)
      abort();
    ASAN_POISON_MEMORY_REGION(bytes, sizeof bytes);
    uint8_t* window = bytes + Guard;
    ASAN_UNPOISON_MEMORY_REGION(window, length);
    memset(window, fill, length);
    open = length;
    return window;
  }
  // What the window holds now, for checks after the call; poison is lifted
  // by nothing but Open.
  const uint8_t* Window() const { return bytes + Guard; }
  size_t Length() const { return open; }

private:
  static const size_t Guard = 64; // poisoned bytes before the window, a multiple of 8
  alignas(8) uint8_t bytes[Guard + Capacity + Guard];
  size_t open = 0;
};

#endif
