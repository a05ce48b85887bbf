// SPDX-License-Identifier: MIT
// Image files as plain POSIX files.
#ifndef VARNOK_PLATFORM_LINUX_PROCESS_FILES_POSIX_H
#define VARNOK_PLATFORM_LINUX_PROCESS_FILES_POSIX_H

#include "platform/files.h"

// Works on image files through file descriptors, which serve as the handles. The opens that can
// write refuse a file bound to a drive, while OpenRead takes it.
class TPosixFiles final : public TFiles {
public:
  TOpenResult OpenRead(const char* name, TFileHandle& file) override;
  TOpenResult CreateNew(const char* name, TFileHandle& file) override;
  TOpenResult CreateOrEmpty(const char* name, TFileHandle& file) override;
  TOpenResult OpenUpdate(const char* name, TFileHandle& file) override;
  unsigned Read(TFileHandle file, PByte buffer, unsigned length) override;
  bool Write(TFileHandle file, PCByte buffer, unsigned length) override;
  bool Seek(TFileHandle file, uint32_t offset) override;
  // False above UINT32_MAX, 4294967295 bytes, which `size` cannot hold.
  bool Size(TFileHandle file, uint32_t& size) override;
  bool Flush(TFileHandle file) override;
  bool Close(TFileHandle file) override;
  bool Rename(const char* from, const char* to) override;
  bool Remove(const char* name) override;
  const char* LastError() override { return lastError; }
  const char* DiskOf(TFileHandle file, int drive) override;
  bool Interrupted() override { return interrupted; }

private:
  int Open(const char* name, int flags);
  TOpenResult OpenExisting(const char* name, int flags, TFileHandle& file);
  TOpenResult Failed(int error);
  TOpenResult Refused(const char* reason);
  // Set through Failed and Refused; OPEN_MISSING, OPEN_EXISTS and a success leave the older text.
  const char* lastError = "";
  // True when the latest Open, Read or Write ended with EINTR; the next one sets it anew.
  bool interrupted = false;
};

#endif
