// SPDX-License-Identifier: MIT
#include "platform/dos/files_dos.h"
#include "platform/dos/int21.h"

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

bool TDosFiles::Write(TFileHandle file, const byte* buffer, unsigned length) {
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

void TDosFiles::Close(TFileHandle file) {
  // INT 21h AH=3Eh: close, which also writes out what DOS still holds.
  TDosRegs regs = {};
  regs.ax = 0x3E00;
  regs.bx = uint16_t(file);
  Int21(regs);
}

const char* TDosFiles::LastError() {
  return DosErrorText(lastError);
}
