// SPDX-License-Identifier: MIT
// Image files through DOS file handles.
#ifndef VARNOK_PLATFORM_DOS_FILES_DOS_H
#define VARNOK_PLATFORM_DOS_FILES_DOS_H

#include "platform/files.h"

class TDosFiles final : public TFiles {
public:
  TOpenResult OpenRead(const char* name, TFileHandle& file) override;
  TOpenResult CreateNew(const char* name, TFileHandle& file) override;
  TOpenResult CreateOrEmpty(const char* name, TFileHandle& file) override;
  unsigned Read(TFileHandle file, PByte buffer, unsigned length) override;
  bool Write(TFileHandle file, const byte* buffer, unsigned length) override;
  void Close(TFileHandle file) override;
  const char* LastError() override;

private:
  // Makes the open call in `regs`; on failure keeps DOS's error code.
  TOpenResult Open(uint16_t function, uint16_t cx, const char* name, TFileHandle& file);

  uint16_t lastError = 0;
};

#endif
