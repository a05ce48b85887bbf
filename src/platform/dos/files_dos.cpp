// SPDX-License-Identifier: MIT
#include "platform/dos/files_dos.h"
#include "platform/dos/critical_dos.h"
#include "platform/dos/int21.h"

TDosFiles::TDosFiles() {
  InstallCriticalHandler();
}

TOpenResult TDosFiles::Open(uint16_t function, uint16_t cx, const char* name, TFileHandle& file) {
  TDosRegs regs = {};
  regs.ax = function;
  regs.cx = cx;
  regs.dx = Near(name);
  Int21(regs);
  if (regs.carry) {
    lastError = regs.ax;
    return OPEN_FAILED;
  }
  file = regs.ax;
  return OPEN_OK;
}

TOpenResult TDosFiles::OpenRead(const char* name, TFileHandle& file) {
  // INT 21h AX=3D00h: open for reading only.
  TOpenResult result = Open(0x3D00, 0, name, file);
  if (result == OPEN_FAILED && (lastError == DOS_FILE_NOT_FOUND || lastError == DOS_PATH_NOT_FOUND))
    return OPEN_MISSING;
  return result;
}

TOpenResult TDosFiles::CreateNew(const char* name, TFileHandle& file) {
  // INT 21h AH=5Bh: create a new file, refused when one of that name exists.
  TOpenResult result = Open(0x5B00, 0, name, file);
  if (result == OPEN_FAILED && lastError == DOS_FILE_EXISTS)
    return OPEN_EXISTS;
  return result;
}

TOpenResult TDosFiles::CreateOrEmpty(const char* name, TFileHandle& file) {
  // INT 21h AH=3Ch: create a file, or empty the one of that name.
  return Open(0x3C00, 0, name, file);
}

TOpenResult TDosFiles::OpenUpdate(const char* name, TFileHandle& file) {
  // INT 21h AX=3D02h: open for reading and writing, as the file stands.
  TOpenResult result = Open(0x3D02, 0, name, file);
  if (result == OPEN_FAILED && (lastError == DOS_FILE_NOT_FOUND || lastError == DOS_PATH_NOT_FOUND))
    return OPEN_MISSING;
  return result;
}

unsigned TDosFiles::Read(TFileHandle file, PByte buffer, unsigned length) {
  unsigned done = 0;
  while (done < length) {
    // INT 21h AH=3Fh: read; fewer bytes at the end of the file.
    TDosRegs regs = {};
    regs.ax = 0x3F00;
    regs.bx = uint16_t(file);
    regs.cx = uint16_t(length - done > 0xFFF0u ? 0xFFF0u : length - done);
    regs.dx = Near(buffer + done);
    Int21(regs);
    if (regs.carry || regs.ax == 0)
      break;
    done += regs.ax;
  }
  return done;
}

bool TDosFiles::Write(TFileHandle file, PCByte buffer, unsigned length) {
  unsigned done = 0;
  // No call for nothing: a write of 0 bytes would cut the file off here.
  while (done < length) {
    // INT 21h AH=40h: write; fewer bytes when the disk is full.
    TDosRegs regs = {};
    regs.ax = 0x4000;
    regs.bx = uint16_t(file);
    regs.cx = uint16_t(length - done > 0xFFF0u ? 0xFFF0u : length - done);
    regs.dx = Near(buffer + done);
    Int21(regs);
    if (regs.carry || regs.ax == 0)
      return false;
    done += regs.ax;
  }
  return true;
}

bool TDosFiles::MovePointer(TFileHandle file, uint8_t method, uint32_t offset, uint32_t& at) {
  TDosRegs regs = {};
  regs.ax = uint16_t(0x4200 | method);
  regs.bx = uint16_t(file);
  regs.cx = uint16_t(offset >> 16);
  regs.dx = uint16_t(offset);
  Int21(regs);
  if (regs.carry)
    return false;
  at = uint32_t(regs.dx) << 16 | regs.ax;
  return true;
}

bool TDosFiles::Seek(TFileHandle file, uint32_t offset) {
  uint32_t at;
  return MovePointer(file, 0, offset, at) && at == offset;
}

bool TDosFiles::Size(TFileHandle file, uint32_t& size) {
  uint32_t here, back;
  return MovePointer(file, 1, 0, here) && MovePointer(file, 2, 0, size) &&
         MovePointer(file, 0, here, back);
}

bool TDosFiles::Flush(TFileHandle file) {
  // INT 21h AH=68h: commit the file to the disk (DOS 3.3 and later).
  TDosRegs regs = {};
  regs.ax = 0x6800;
  regs.bx = uint16_t(file);
  Int21(regs);
  if (!regs.carry)
    return true;
  if (regs.ax != 0x01) // anything but "no such function"
    return false;
  // Older DOS: closing a duplicate of the handle writes out what it holds
  // (INT 21h AH=45h, duplicate handle; AH=3Eh, close).
  regs = TDosRegs{};
  regs.ax = 0x4500;
  regs.bx = uint16_t(file);
  Int21(regs);
  if (regs.carry)
    return false;
  uint16_t duplicate = regs.ax;
  regs = TDosRegs{};
  regs.ax = 0x3E00;
  regs.bx = duplicate;
  Int21(regs);
  return !regs.carry;
}

bool TDosFiles::AsideName(const char* name) {
  unsigned length = 0, dot = 0; // dot: where the extension's dot is, or 0
  for (; name[length] != '\0'; length++) {
    if (name[length] == '\\' || name[length] == '/' || name[length] == ':')
      dot = 0;
    else if (name[length] == '.')
      dot = length;
  }
  if (length + 3 > sizeof(aside))
    return false;
  for (unsigned i = 0; i <= length; i++)
    aside[i] = name[i];
  if (dot != 0 && length - dot == 4) {
    aside[length - 1] = '~';
    return true;
  }
  if (dot == 0)
    aside[length++] = '.';
  aside[length++] = '~';
  aside[length] = '\0';
  return true;
}

bool TDosFiles::Delete(const char* name) {
  TDosRegs regs = {};
  regs.ax = 0x4100;
  regs.dx = Near(name);
  Int21(regs);
  if (regs.carry && regs.ax != DOS_FILE_NOT_FOUND) {
    lastError = regs.ax;
    return false;
  }
  return true;
}

bool TDosFiles::Move(const char* from, const char* to) {
  // INT 21h AH=56h: rename DS:DX to ES:DI, refused when ES:DI exists.
  TDosRegs regs = {};
  regs.ax = 0x5600;
  regs.dx = Near(from);
  regs.di = Near(to);
  Int21(regs);
  if (regs.carry) {
    lastError = regs.ax;
    return false;
  }
  return true;
}

bool TDosFiles::Rename(const char* from, const char* to) {
  if (!AsideName(to)) {
    lastError = DOS_PATH_NOT_FOUND;
    return false;
  }
  // INT 21h AX=4300h: the attributes of `to`, which fails when it is not
  // there. Where it is missing, an old file aside (a crash cut the last
  // rename short) stays until `from` has the name.
  TDosRegs regs = {};
  regs.ax = 0x4300;
  regs.dx = Near(to);
  Int21(regs);
  if (!regs.carry && (!Delete(aside) || !Move(to, aside)))
    return false;
  if (!Move(from, to))
    return false;
  Delete(aside); // one left behind stays unread beside `to`
  return true;
}

bool TDosFiles::Remove(const char* name) {
  if (!AsideName(name)) {
    lastError = DOS_PATH_NOT_FOUND;
    return false;
  }
  return Delete(aside) && Delete(name);
}

TOpenResult TDosFiles::OpenRenamed(const char* name, TFileHandle& file) {
  TOpenResult result = OpenRead(name, file);
  if (result != OPEN_MISSING || !AsideName(name))
    return result;
  result = OpenRead(aside, file);
  if (result == OPEN_MISSING)
    lastError = DOS_FILE_NOT_FOUND;
  return result;
}

bool TDosFiles::Close(TFileHandle file) {
  // INT 21h AH=3Eh: close, which also writes out what DOS still holds.
  TDosRegs regs = {};
  regs.ax = 0x3E00;
  regs.bx = uint16_t(file);
  Int21(regs);
  return !regs.carry;
}

const char* TDosFiles::LastError() {
  return DosErrorText(lastError == DOS_FAIL_ON_INT24 ? CriticalErrorCode() : lastError);
}
