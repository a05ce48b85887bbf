// SPDX-License-Identifier: MIT
#include "platform/linux/process/posix_io.h"
#include <cerrno>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// One step of a transfer: a system call for `length` bytes at `done`.
template <typename TStep>
TIoResult Whole(size_t length, bool writing, TStep step, bool (*giveUp)() = nullptr) {
  TIoResult io = {0, 0};
  while (io.done < length) {
    const ssize_t n = step(io.done);
    if (n < 0 && errno == EINTR && (giveUp == nullptr || !giveUp()))
      continue;
    if (n < 0) {
      io.error = errno;
      break;
    }
    if (n == 0) { // the end of the file; a write that takes nothing has no room
      io.error = writing ? ENOSPC : 0;
      break;
    }
    io.done += size_t(n);
  }
  return io;
}

} // namespace

TIoResult ReadFull(int fd, PByte data, size_t length, bool (*giveUp)()) {
  return Whole(
      length, false, [&](size_t done) { return read(fd, data + done, length - done); }, giveUp);
}

TIoResult WriteFull(int fd, PCByte data, size_t length, bool (*giveUp)()) {
  return Whole(
      length, true, [&](size_t done) { return write(fd, data + done, length - done); }, giveUp);
}

TIoResult ReadFullAt(int fd, PByte data, size_t length, off_t at) {
  return Whole(length, false, [&](size_t done) {
    return pread(fd, data + done, length - done, at + off_t(done));
  });
}

TIoResult WriteFullAt(int fd, PCByte data, size_t length, off_t at) {
  return Whole(length, true, [&](size_t done) {
    return pwrite(fd, data + done, length - done, at + off_t(done));
  });
}

TIoResult WriteRepeatedAt(int fd, PCByte block, size_t blockSize, size_t length, off_t at) {
  const int Parts = 256; // blocks per call
  iovec parts[Parts];
  return Whole(length, true, [&](size_t done) {
    int count = 0;
    for (size_t asked = done; count < Parts && asked < length; count++) {
      // The rest of a block begun, then whole ones, up to the length.
      const size_t into = asked % blockSize;
      size_t size = blockSize - into;
      if (size > length - asked)
        size = length - asked;
      parts[count] = iovec{const_cast<PByte>(block) + into, size};
      asked += size;
    }
    return pwritev(fd, parts, count, at + off_t(done));
  });
}
