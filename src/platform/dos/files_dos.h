// SPDX-License-Identifier: MIT
// Image files through DOS file handles.
#ifndef VARNOK_PLATFORM_DOS_FILES_DOS_H
#define VARNOK_PLATFORM_DOS_FILES_DOS_H

#include "platform/files.h"

class TDosFiles final : public TFiles {
public:
  // A file call that meets a critical error fails, and says why (INT 24h).
  TDosFiles();
  TOpenResult OpenRead(const char* name, TFileHandle& file) override;
  TOpenResult CreateNew(const char* name, TFileHandle& file) override;
  TOpenResult CreateOrEmpty(const char* name, TFileHandle& file) override;
  TOpenResult OpenUpdate(const char* name, TFileHandle& file) override;
  unsigned Read(TFileHandle file, PByte buffer, unsigned length) override;
  bool Write(TFileHandle file, PCByte buffer, unsigned length) override;
  bool Seek(TFileHandle file, uint32_t offset) override;
  bool Size(TFileHandle file, uint32_t& size) override;
  bool Flush(TFileHandle file) override;
  bool Close(TFileHandle file) override;
  // DOS renames only to a free name: the old file of name `to` is first
  // renamed aside (its extension's last letter made ~), and removed once
  // `from` has taken its name. A crash at any point leaves `to` as it was
  // or as it is meant to be, or no `to` and the old one aside, which
  // OpenRenamed takes then.
  bool Rename(const char* from, const char* to) override;
  bool Remove(const char* name) override;
  TOpenResult OpenRenamed(const char* name, TFileHandle& file) override;
  bool DosConventions() override { return true; }
  const char* LastError() override;
  // A DOS file is never the disk of a diskette drive; one stored on the
  // disk of the run's drive was refused by name (RefuseName).
  const char* DiskOf(TFileHandle, int) override { return nullptr; }
  // Refuses a name that is not DOS's 8.3 form (DOS would cut it short and
  // use another file), a file on the disk of the run's drive unless the run
  // only compares, and a file named before when the files are written (the
  // second disk would replace the first one's image).
  const char* RefuseName(char* const* names, int index, int drive, bool filesWritten,
                         bool diskWritten) override;
  // DOS never makes a call of these wait; Ctrl-Break is DOS's own.
  bool Interrupted() override { return false; }

private:
  // Makes the open call in `regs`; on failure keeps DOS's error code.
  TOpenResult Open(uint16_t function, uint16_t cx, const char* name, TFileHandle& file);
  // INT 21h AH=42h: moves the file pointer by `offset` from the start
  // (method 0), the current place (1) or the end (2); where it now is.
  bool MovePointer(TFileHandle file, uint8_t method, uint32_t offset, uint32_t& at);

  // The name a Rename keeps the old file of `name` under meanwhile, in
  // `aside`; false when it does not fit.
  bool AsideName(const char* name);
  // INT 21h AH=41h: false, with DOS's error code kept, when the file is
  // there and stays; `name` may be missing.
  bool Delete(const char* name);
  // INT 21h AH=56h: false, with DOS's error code kept, when it failed.
  bool Move(const char* from, const char* to);

  uint16_t lastError = 0;
  char aside[128]; // DOS keeps a full name within 128 bytes
};

#endif
