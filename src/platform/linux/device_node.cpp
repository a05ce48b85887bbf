// SPDX-License-Identifier: MIT
#include "platform/linux/device_node.h"
#include "core/formats.h"
#include "platform/console.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

void DriveSays(char letter, const std::string& line) {
  const std::string text = std::string("Drive ") + letter + ": " + line + "\n";
  ConWrite(ERR_STREAM, text.c_str(), unsigned(text.size()));
}

int OpenForTransfers(const char* path, int* writeRefusal) {
  *writeRefusal = 0;
  int f = open(path, O_RDWR | O_DIRECT | O_CLOEXEC);
  if (f < 0 && (errno == EROFS || errno == EACCES || errno == EPERM)) {
    *writeRefusal = errno;
    f = open(path, O_RDONLY | O_DIRECT | O_CLOEXEC);
  }
  return f;
}

namespace {

const size_t ALIGNMENT = 4096; // the largest logical block size a device may have

} // namespace

// aligned_alloc takes only a size that is a multiple of the alignment.
TBounceBuffer::TBounceBuffer(unsigned sectors)
    : memory(static_cast<PByte>(aligned_alloc(
          ALIGNMENT, (size_t(sectors) * SectorSize + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT))) {}

TBounceBuffer::~TBounceBuffer() {
  free(memory);
}

TIoResult TBounceBuffer::ReadAt(int fd, PByte data, size_t length, off_t at) {
  const TIoResult io = ReadFullAt(fd, memory, length, at);
  if (io.done == length)
    memcpy(data, memory, length);
  return io;
}

TIoResult TBounceBuffer::WriteAt(int fd, PCByte data, size_t length, off_t at) {
  memcpy(memory, data, length);
  return WriteFullAt(fd, memory, length, at);
}
