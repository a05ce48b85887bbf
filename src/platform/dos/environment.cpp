// SPDX-License-Identifier: MIT
#include "platform/dos/environment.h"
#include "platform/dos/int21.h"
#include <stdlib.h>

namespace {

constexpr uint16_t PSP_ENVIRONMENT = 0x2C; // segment of the environment block
constexpr uint16_t PSP_TAIL = 0x80;        // length byte, then up to 127 characters and CR

// A name without a path, when DOS gives no path (before DOS 3, or without
// an environment).
char FallbackName[] = "VARNOK";

char Path[128];
char Tail[128];
char* Words[66];
char Value[128];

uint16_t Environment() {
  return PspWord(PSP_ENVIRONMENT);
}

// Copies the string at segment:offset into `to`, cut to fit. Returns the
// offset just after its NUL.
uint16_t CopyFar(uint16_t segment, uint16_t offset, char* to, unsigned size) {
  unsigned at = 0;
  for (;;) {
    char c = char(PeekByte(segment, offset++));
    if (c == '\0')
      break;
    if (at + 1 < size)
      to[at++] = c;
  }
  to[at] = '\0';
  return offset;
}

// The offset of the first string after the variables (the two NULs), or 0
// when the block has no proper end within its 32 KB.
uint16_t EndOfVariables(uint16_t segment) {
  uint16_t offset = 0;
  while (offset < 0x8000u) {
    if (PeekByte(segment, offset) == 0)
      return uint16_t(offset + 1);
    while (offset < 0x8000u && PeekByte(segment, offset) != 0)
      offset++;
    offset++;
  }
  return 0;
}

char* ProgramPath() {
  uint16_t segment = Environment();
  if (segment == 0)
    return FallbackName;
  uint16_t end = EndOfVariables(segment);
  // A count of the strings that follow, 1 for the program's path.
  if (end == 0 || PeekByte(segment, end) == 0 || PeekByte(segment, uint16_t(end + 1)) != 0)
    return FallbackName;
  CopyFar(segment, uint16_t(end + 2), Path, sizeof(Path));
  return Path[0] != '\0' ? Path : FallbackName;
}

bool Blank(char c) {
  return c == ' ' || c == '\t';
}

} // namespace

TDosArguments DosArguments() {
  unsigned length = PspByte(PSP_TAIL);
  if (length > sizeof(Tail) - 1)
    length = sizeof(Tail) - 1;
  for (unsigned i = 0; i < length; i++)
    Tail[i] = char(PspByte(uint16_t(PSP_TAIL + 1 + i)));
  Tail[length] = '\0';

  int argc = 0;
  Words[argc++] = ProgramPath();
  char* in = Tail;
  while (*in != '\0' && *in != '\r') {
    if (Blank(*in)) {
      in++;
      continue;
    }
    // A word is built in place: its characters without the quotes move
    // down over them, and a NUL ends it.
    char* word = in;
    char* out = in;
    bool quoted = false;
    while (*in != '\0' && *in != '\r' && (quoted || !Blank(*in))) {
      if (*in == '"')
        quoted = !quoted;
      else
        *out++ = *in;
      in++;
    }
    bool atEnd = *in == '\0' || *in == '\r';
    if (!atEnd)
      in++;
    *out = '\0';
    if (argc < int(sizeof(Words) / sizeof(Words[0])) - 1)
      Words[argc++] = word;
    if (atEnd)
      break;
  }
  Words[argc] = nullptr;
  return TDosArguments{argc, Words};
}

extern "C" char* getenv(const char* name) {
  uint16_t segment = Environment();
  if (segment == 0)
    return nullptr;
  uint16_t offset = 0;
  while (offset < 0x8000u && PeekByte(segment, offset) != 0) {
    // NAME=value: compare the name, then copy the value.
    uint16_t at = offset;
    const char* n = name;
    while (*n != '\0' && PeekByte(segment, at) == uint8_t(*n)) {
      at++;
      n++;
    }
    if (*n == '\0' && PeekByte(segment, at) == '=') {
      CopyFar(segment, uint16_t(at + 1), Value, sizeof(Value));
      return Value;
    }
    while (offset < 0x8000u && PeekByte(segment, offset) != 0)
      offset++;
    offset++;
  }
  return nullptr;
}
