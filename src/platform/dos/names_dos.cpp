// SPDX-License-Identifier: MIT
// The image files' names, checked before a run touches a disk.
#include "platform/dos/files_dos.h"
#include "platform/dos/int21.h"

namespace {

// DOS keeps a full name within 128 bytes.
constexpr unsigned FULL_NAME = 128;

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool IsNameChar(char c) {
  if (byte(c) <= ' ')
    return false;
  for (const char* p = "\"*+,./:;<=>?[\\]|"; *p != '\0'; p++)
    if (c == *p)
      return false;
  return true;
}

// One part of a path between separators: "." or "..", or up to 8
// characters, then a dot and up to 3 more.
bool IsShortName(const char* part, const char* end) {
  unsigned length = unsigned(end - part);
  if ((length == 1 && part[0] == '.') || (length == 2 && part[0] == '.' && part[1] == '.'))
    return true;
  const char* p = part;
  while (p < end && IsNameChar(*p))
    p++;
  if (p == part || p - part > 8)
    return false;
  if (p == end)
    return true;
  if (*p != '.')
    return false;
  const char* extension = ++p;
  while (p < end && IsNameChar(*p))
    p++;
  return p == end && p - extension <= 3;
}

// A drive letter and colon may lead; every part after it is a short name,
// and the last names the file itself.
bool IsDosName(const char* name) {
  const char* p = name;
  if (((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') && p[1] == ':')
    p += 2;
  if (IsSeparator(*p))
    p++;
  for (;;) {
    const char* end = p;
    while (*end != '\0' && !IsSeparator(*end))
      end++;
    if (!IsShortName(p, end))
      return false;
    if (*end == '\0')
      return true;
    p = end + 1;
  }
}

// INT 21h AH=60h: the name DOS resolves `name` to, with its drive, its
// folders from the root and in capitals ("A:\DISKS\X.IMG"), SUBST and
// JOIN undone; false where DOS cannot tell it.
bool FullName(const char* name, char (&full)[FULL_NAME]) {
  TDosRegs regs = {};
  regs.ax = 0x6000;
  regs.si = Near(name);
  regs.di = Near(full);
  Int21(regs);
  return !regs.carry;
}

bool Same(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    a++;
    b++;
  }
  return *a == *b;
}

} // namespace

const char* TDosFiles::RefuseName(char* const* names, int index, int drive, bool filesWritten,
                                  bool diskWritten) {
  if (!IsDosName(names[index]))
    return "not a DOS file name (up to 8 characters, a dot and up to 3)";
  char full[FULL_NAME], earlier[FULL_NAME];
  if (!FullName(names[index], full))
    return nullptr; // the open tells why
  if ((filesWritten || diskWritten) && full[0] == char('A' + drive) && full[1] == ':')
    return drive == 0 ? "it is on the disk in drive A:" : "it is on the disk in drive B:";
  for (int i = 0; filesWritten && i < index; i++)
    if (FullName(names[i], earlier) && Same(full, earlier))
      return "the same file as an earlier name";
  return nullptr;
}
