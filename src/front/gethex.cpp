// SPDX-License-Identifier: MIT
#include "core/msg.h"
#include "front/front.h"

namespace {

// Value of a hexadecimal digit, or -1. A byte above 127 is never a digit.
int HexDigit(signed char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

} // namespace

int32_t gethex(const char* arg, bool& ok) {
  ok = true;
  uint32_t ret = 0;
  for (int i = 0; i < 8; i++) {
    signed char c = static_cast<signed char>(arg[i]);
    if (c == '\0') {
      ErrLine("hex value not long enough");
      ok = false;
      return int32_t(ret);
    }
    int digit = HexDigit(c);
    if (digit < 0) {
      TMsg(ERR_STREAM).Str("unknown hex-digit").Chr(char(c)).Nl();
      ok = false;
      return int32_t(ret);
    }
    ret = (ret << 4) + uint32_t(digit);
  }
  if (arg[8] != '\0') {
    ErrText("Hex value too long\n");
    ok = false;
  }
  return int32_t(ret);
}
