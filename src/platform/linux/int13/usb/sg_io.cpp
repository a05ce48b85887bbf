// SPDX-License-Identifier: MIT
#include "platform/linux/int13/usb/sg_io.h"
#include "platform/linux/process/posix_io.h"
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <scsi/sg.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const unsigned DID_TIME_OUT = 0x03; // host status: the command timed out
const unsigned SENSE_LENGTH = 32;

std::string DeviceDir(const char* sysfs, dev_t rdev) {
  char name[64];
  snprintf(name, sizeof name, "/dev/block/%u:%u", major(rdev), minor(rdev));
  return std::string(sysfs) + name;
}

// The first line of a sysfs attribute.
bool ReadAttribute(const std::string& file, char* text, size_t size) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const TIoResult io = ReadFull(fd, reinterpret_cast<PByte>(text), size - 1);
  close(fd);
  if (io.error != 0)
    return false;
  text[io.done] = '\0';
  text[strcspn(text, "\n")] = '\0';
  return true;
}

} // namespace

TSgResult SgCommand(int fd, const ufi::TCdb& cdb, TDataDirection direction, void* data,
                    size_t length, unsigned timeoutMs) {
  uint8_t sense[SENSE_LENGTH] = {};
  ufi::TCdb command = cdb; // the ioctl takes a pointer to non-const bytes
  sg_io_hdr_t io = {};
  io.interface_id = 'S';
  io.dxfer_direction = direction == DATA_FROM_DEVICE ? SG_DXFER_FROM_DEV
                       : direction == DATA_TO_DEVICE ? SG_DXFER_TO_DEV
                                                     : SG_DXFER_NONE;
  io.cmd_len = sizeof command.bytes;
  io.cmdp = command.bytes;
  io.dxferp = direction == DATA_NONE ? nullptr : data;
  io.dxfer_len = direction == DATA_NONE ? 0 : unsigned(length);
  io.mx_sb_len = sizeof sense;
  io.sbp = sense;
  io.timeout = timeoutMs;
  TSgResult result = {0, {0, 0, 0}, 0};
  if (ioctl(fd, SG_IO, &io) != 0) {
    result.error = errno;
    return result;
  }
  result.received = direction == DATA_FROM_DEVICE && io.resid >= 0 && size_t(io.resid) <= length
                        ? length - size_t(io.resid)
                        : 0;
  if ((io.info & SG_INFO_OK_MASK) == SG_INFO_OK)
    return result;
  if (io.sb_len_wr > 0)
    result.sense = ufi::DecodeSense(sense, io.sb_len_wr);
  if (result.sense.key == 0 && result.sense.asc == 0)
    // No sense to go by: the transport failed, or the device did without
    // saying why.
    result.error = io.host_status == DID_TIME_OUT ? ETIMEDOUT : EIO;
  return result;
}

bool AnswersSgIo(int fd) {
  int version = 0;
  return ioctl(fd, SG_GET_VERSION_NUM, &version) == 0 && version > 0;
}

// The block device's directory in sysfs leads through its SCSI device to
// the USB interface that the storage driver serves; the interface's
// directory is the first one upwards with an interface class.
bool IsUfiDevice(const char* sysfs, dev_t rdev) {
  char real[PATH_MAX];
  if (realpath(DeviceDir(sysfs, rdev).c_str(), real) == nullptr)
    return false;
  std::string dir = real;
  const size_t root = strlen(sysfs);
  while (dir.size() > root) {
    char cls[16], subclass[16];
    if (ReadAttribute(dir + "/bInterfaceClass", cls, sizeof cls))
      return ReadAttribute(dir + "/bInterfaceSubClass", subclass, sizeof subclass) &&
             strtoul(cls, nullptr, 16) == 0x08 && strtoul(subclass, nullptr, 16) == 0x04;
    dir.erase(dir.rfind('/'));
  }
  return false;
}

bool RescanDevice(const char* sysfs, dev_t rdev) {
  const int fd = open((DeviceDir(sysfs, rdev) + "/device/rescan").c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const TIoResult io = WriteFull(fd, reinterpret_cast<PCByte>("1"), 1);
  close(fd);
  return io.error == 0 && io.done == 1;
}
