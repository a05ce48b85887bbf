// SPDX-License-Identifier: MIT
// What the backends of device nodes (the floppy driver's, a USB floppy
// drive's, another block device's) share: opening the node for direct
// transfers, the aligned memory those transfers go through, and the
// drive's one-line messages.
#ifndef VARNOK_PLATFORM_LINUX_DEVICE_NODE_H
#define VARNOK_PLATFORM_LINUX_DEVICE_NODE_H

#include "platform/linux/posix_io.h"
#include <string>

// "Drive A: LINE" on the error stream.
void DriveSays(char letter, const std::string& line);

// Opens the node at `path` with O_DIRECT, so that every call reaches the
// drive at once and its outcome comes back with it, instead of a write
// failing later out of the page cache. Opened for reading and writing, or,
// when writing is refused (EROFS for a write-protected disk, EACCES or EPERM
// for a user who may only read), for reading, with that errno in
// `writeRefusal` (else 0). The descriptor, or -1 with errno.
int OpenForTransfers(const char* path, int* writeRefusal);

// Memory for transfers of up to `sectors` sectors with O_DIRECT, which wants
// it aligned; the callers' buffers need not be.
class TBounceBuffer {
public:
  explicit TBounceBuffer(unsigned sectors);
  ~TBounceBuffer();
  TBounceBuffer(const TBounceBuffer&) = delete;
  TBounceBuffer& operator=(const TBounceBuffer&) = delete;

  // False when the memory could not be had.
  bool Ok() const { return memory != nullptr; }
  // A whole transfer through the buffer, as ReadFullAt and WriteFullAt;
  // `data` gets only a read that moved all `length` bytes.
  TIoResult ReadAt(int fd, PByte data, size_t length, off_t at);
  TIoResult WriteAt(int fd, PCByte data, size_t length, off_t at);

private:
  PByte memory;
};

#endif
