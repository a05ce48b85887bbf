// SPDX-License-Identifier: MIT
#include "platform/text.h"

// Out of line: the 16-bit builds make a text in many places.
TText::TText(TTextSink sink, int channel) : sink(sink), channel(channel), length(0), ok(true) {}

TText& TText::Chr(char c) {
  if (length == sizeof(text))
    Send();
  text[length++] = c;
  return *this;
}

TText& TText::Str(const char* s) {
  while (*s)
    Chr(*s++);
  return *this;
}

TText& TText::Num(int32_t value) {
  // 32-bit arithmetic only: the same code runs where 64-bit division is a
  // library call nobody wants.
  uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
  char digits[10];
  int count = 0;
  do {
    digits[count++] = char('0' + magnitude % 10u);
    magnitude /= 10u;
  } while (magnitude != 0);
  if (value < 0)
    Chr('-');
  while (count > 0)
    Chr(digits[--count]);
  return *this;
}

TText& TText::Hex(uint32_t value) {
  Str("0x");
  for (int shift = 28; shift >= 0; shift -= 4)
    Chr("0123456789ABCDEF"[(value >> shift) & 0xF]);
  return *this;
}

bool TText::Send() {
  if (length != 0 && !sink(channel, text, length))
    ok = false;
  length = 0;
  return ok;
}
