// SPDX-License-Identifier: MIT
// Whole transfers on a file descriptor: every read and write of the Linux
// platform layer goes through here, so that an interrupted call is made
// again and a partial one goes on where it stopped.
#ifndef VARNOK_PLATFORM_LINUX_PROCESS_POSIX_IO_H
#define VARNOK_PLATFORM_LINUX_PROCESS_POSIX_IO_H

#include "platform/types.h"
#include <stddef.h>
#include <sys/types.h>

struct TIoResult {
  size_t done; // bytes moved
  int error;   // errno of the call that failed, 0 when none did
};

// Until `length` bytes are moved, an error comes or (reading) the file ends:
// `done` < `length` with `error` 0 means the end of the file. A write that
// takes nothing fails with ENOSPC. A call that a signal interrupted is made
// again, unless `giveUp` is given and says otherwise: the transfer then ends
// there with EINTR (a Ctrl-C while a FIFO makes the call wait).
TIoResult ReadFull(int fd, PByte data, size_t length, bool (*giveUp)() = nullptr);
TIoResult WriteFull(int fd, PCByte data, size_t length, bool (*giveUp)() = nullptr);
// The same at a file offset, leaving the file position alone.
TIoResult ReadFullAt(int fd, PByte data, size_t length, off_t at);
TIoResult WriteFullAt(int fd, PCByte data, size_t length, off_t at);
// Writes `length` bytes of `block` (of `blockSize` bytes) over and over,
// from `at` on, with few calls and no buffer of the whole length.
TIoResult WriteRepeatedAt(int fd, PCByte block, size_t blockSize, size_t length, off_t at);

#endif
