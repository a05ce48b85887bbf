// SPDX-License-Identifier: MIT
#include "platform/linux/int13/device_node.h"
#include "core/formats.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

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

TDeviceNode::TDeviceNode(const char* aPath, char aLetter, unsigned maxSectors, const char* aGroups)
    : path(aPath), letter(aLetter), groups(aGroups), bounce(maxSectors) {}

TDeviceNode::~TDeviceNode() {
  if (fd >= 0)
    close(fd);
}

int TDeviceNode::OpenNode() {
  writeRefusal = 0;
  int f = open(path.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
  if (f < 0 && (errno == EROFS || errno == EACCES || errno == EPERM)) {
    writeRefusal = errno;
    f = open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  }
  return f;
}

bool TDeviceNode::NoDisk(int error) const {
  return error == ENOMEDIUM;
}

uint8_t TDeviceNode::Open() {
  const int f = OpenNode();
  if (f < 0) {
    const int error = openError = errno;
    if (error == EACCES || error == EPERM)
      ReportAccess(error, "no access to ");
    else if (!NoDisk(error))
      SayOnce(openReported, "cannot open " + path + ": " + strerror(error));
    return Failed(REQ_OPEN, error);
  }
  fd = f;
  Opened();
  return ST_OK;
}

void TDeviceNode::Close() {
  if (fd >= 0)
    close(fd);
  fd = -1;
  Forget();
}

void TDeviceNode::SayOnce(bool& said, const std::string& line) {
  if (!said)
    Say(line);
  said = true;
}

void TDeviceNode::ReportAccess(int error, const char* what) {
  SayOnce(openReported, what + path + " (" + strerror(error) + "); membership of the group " +
                            groups + " is the usual remedy");
}

uint8_t TDeviceNode::NotWritable(TRequest kind) {
  if (writeRefusal == EACCES || writeRefusal == EPERM)
    ReportAccess(writeRefusal, "no write access to ");
  return Failed(kind, writeRefusal ? writeRefusal : EROFS);
}

off_t TDeviceNode::Offset(const TRun& run) const {
  const TGeometry g = Layout();
  return off_t(SectorIndex(g.heads, g.sectors, run.track, run.head, run.sector)) *
         off_t(SectorSize);
}

uint8_t TDeviceNode::ReadRun(const TRun& run, PByte data) {
  if (!bounce.Ok())
    return Failed(REQ_READ, ENOMEM);
  const size_t length = size_t(run.count) * SectorSize;
  const TIoResult io = bounce.ReadAt(fd, data, length, Offset(run));
  if (io.done < length)
    return TransferFailed(REQ_READ, io.error != 0 ? io.error : ENOSPC);
  return ST_OK;
}

uint8_t TDeviceNode::WriteRun(const TRun& run, PCByte data) {
  if (uint8_t status = RefuseIfMounted())
    return status;
  if (!Writable())
    return NotWritable(REQ_WRITE);
  if (!bounce.Ok())
    return Failed(REQ_WRITE, ENOMEM);
  const size_t length = size_t(run.count) * SectorSize;
  const TIoResult io = bounce.WriteAt(fd, data, length, Offset(run));
  if (io.done < length)
    return TransferFailed(REQ_WRITE, io.error != 0 ? io.error : ENOSPC);
  return ST_OK;
}
