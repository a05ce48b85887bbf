// SPDX-License-Identifier: MIT
// Image names from a pattern. The digits are put in by hand: no format
// string is ever made from the command line.
#include "core/msg.h"
#include "front/auto.h"
#include "platform/files.h"
#include "platform/heap.h"
#include <string.h>

namespace {

// Numbers up to this are looked for at the start; more would cost seconds.
const uint32_t HighestLooked = 99999;
const unsigned MaxDigits = 10; // of a 32-bit number

unsigned DigitsOf(uint32_t n) {
  unsigned digits = 1;
  while (n >= 10) {
    n /= 10;
    digits++;
  }
  return digits;
}

} // namespace

bool TNamePattern::Take(const char* text) {
  const char* base = text;
  for (const char* p = text; *p != '\0'; p++)
    if (*p == '/' || *p == '\\' || *p == ':')
      base = p + 1;
  const char* end = nullptr;
  for (const char* p = base; *p != '\0'; p++)
    if (*p == '#')
      end = p + 1;
  if (end == nullptr)
    return false;
  const char* first = end;
  while (first > base && first[-1] == '#')
    first--;
  pattern = text;
  start = unsigned(first - text);
  width = unsigned(end - first);
  length = unsigned(strlen(text));
  return true;
}

TNamePattern::~TNamePattern() {
  if (name != nullptr)
    HeapFree(reinterpret_cast<PByte>(name));
}

void TNamePattern::Make(uint32_t number) {
  const unsigned digits = DigitsOf(number) > width ? DigitsOf(number) : width;
  memcpy(name, pattern, start);
  char* at = name + start + digits;
  for (unsigned i = 0; i < digits; i++) {
    *--at = char('0' + number % 10);
    number /= 10;
  }
  const char* tail = pattern + start + width;
  memcpy(name + start + digits, tail, strlen(tail) + 1);
}

bool TNamePattern::Exists() {
  TFileHandle file;
  const TOpenResult opened = Files().OpenRead(name, file);
  if (opened == OPEN_OK)
    Files().Close(file);
  return opened != OPEN_MISSING;
}

const char* TNamePattern::Next() {
  if (name == nullptr) {
    name = reinterpret_cast<char*>(HeapAlloc(length + MaxDigits + 1));
    if (name == nullptr) {
      ErrLine("Not enough memory for the image name!");
      return nullptr;
    }
  }
  if (!looked) {
    // Gaps are not filled: the numbers keep the order in which disks came.
    looked = true;
    uint32_t limit = 1;
    for (unsigned i = 0; i < width && limit <= HighestLooked; i++)
      limit *= 10;
    if (limit > HighestLooked)
      limit = HighestLooked + 1;
    for (uint32_t n = 1; n < limit; n++) {
      Make(n);
      if (Exists())
        last = n;
    }
  }
  do {
    if (last == UINT32_MAX) {
      ErrLine("No number is left for the image name!");
      return nullptr;
    }
    Make(++last);
  } while (Exists());
  return name;
}
