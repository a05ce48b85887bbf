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
    : path(aPath), letter(aLetter), causes(aLetter), groups(aGroups), bounce(maxSectors) {}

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

// A user who may not write is told of the rights, not of a disk's tab.
uint8_t TDeviceNode::RefuseUnlessWritable(TRequest kind) {
  if (Writable())
    return ST_OK;
  if (writeRefusal == EACCES || writeRefusal == EPERM) {
    ReportAccess(writeRefusal, "no write access to ");
    return Failed(kind, writeRefusal);
  }
  return Protected(Failed(kind, writeRefusal));
}

uint8_t TDeviceNode::Explained(uint8_t status) {
  return status == ST_TIMEOUT && FoundEmpty() ? causes.NoDisk() : status;
}

uint8_t TDeviceNode::Geometry(TGeometry& g) {
  if (uint8_t status = Ready())
    return Explained(status);
  if (uint8_t status = DiskStatus())
    return Explained(status);
  g = Layout();
  return ST_OK;
}

uint8_t TDeviceNode::FormatGeometry(unsigned, TGeometry& g) {
  if (uint8_t status = Ready())
    return Explained(status);
  return Explained(FormatLayout(g));
}

// Into `in` for a read, else from `out`.
uint8_t TDeviceNode::Transfer(TRequest kind, const TRun& run, PByte in, PCByte out) {
  if (!bounce.Ok())
    return Failed(kind, ENOMEM);
  const TGeometry g = Layout();
  const off_t at =
      off_t(SectorIndex(g.heads, g.sectors, run.track, run.head, run.sector)) * off_t(SectorSize);
  const size_t length = size_t(run.count) * SectorSize;
  const TIoResult io =
      kind == REQ_READ ? bounce.ReadAt(fd, in, length, at) : bounce.WriteAt(fd, out, length, at);
  if (io.done < length)
    return TransferFailed(kind, io.error != 0 ? io.error : ENOSPC);
  return ST_OK;
}

uint8_t TDeviceNode::ReadRun(const TRun& run, PByte data) {
  return Transfer(REQ_READ, run, data, nullptr);
}

uint8_t TDeviceNode::WriteRun(const TRun& run, PCByte data) {
  if (uint8_t status = RefuseIfMounted())
    return status;
  if (uint8_t status = RefuseUnlessWritable(REQ_WRITE))
    return status;
  return Protected(Transfer(REQ_WRITE, run, nullptr, data));
}

// A mounted disk is refused first, as for a write; a node that formats
// nothing before its write protection.
uint8_t TDeviceNode::FormatSide(const TGeometry& g, uint8_t track, uint8_t head) {
  if (uint8_t status = RefuseIfMounted())
    return status;
  if (uint8_t status = Formattable())
    return status;
  if (uint8_t status = RefuseUnlessWritable(REQ_FORMAT))
    return status;
  return Protected(FormatTrackSide(g, track, head));
}
