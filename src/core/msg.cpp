// SPDX-License-Identifier: MIT
#include "core/msg.h"

TMsg& TMsg::Chr(char c) {
  if (length == sizeof(text))
    Send();
  text[length++] = c;
  return *this;
}

TMsg& TMsg::Str(const char* s) {
  while (*s)
    Chr(*s++);
  return *this;
}

TMsg& TMsg::Num(int32_t value) {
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

void TMsg::Send() {
  if (length != 0)
    ConWrite(stream, text, length);
  length = 0;
}

void ErrLine(const char* text) {
  TMsg(ERR_STREAM).Str(text).Nl();
}
void ErrText(const char* text) {
  TMsg(ERR_STREAM).Str(text);
}
