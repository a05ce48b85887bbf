// SPDX-License-Identifier: MIT
#include "platform/linux/process/files_posix.h"
#include "platform/linux/int13/bindings.h"
#include "platform/linux/process/posix_io.h"
#include "platform/linux/process/signals_linux.h"
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* DiskText(int drive) {
  switch (drive) {
  case 0:
    return "it is the disk in drive A:";
  case 1:
    return "it is the disk in drive B:";
  default:
    return nullptr;
  }
}

// Emptying the file that stands for a disk would destroy the disk being
// read, so a file bound to a drive is never made anew as an image file.
const char* BoundDrive(const char* name) {
  return DiskText(DriveBoundTo(name));
}

} // namespace

// The open of a FIFO waits until its other end is opened, and wakes with
// EINTR for every signal caught: a Ctrl-C ends the wait, any other signal
// (Ctrl-Z and fg, say) lets it go on.
int TPosixFiles::Open(const char* name, int flags) {
  int fd;
  do
    fd = open(name, flags, 0666);
  while (fd < 0 && errno == EINTR && !LinuxSignals::InterruptPending());
  interrupted = fd < 0 && errno == EINTR;
  return fd;
}

TOpenResult TPosixFiles::Failed(int error) {
  lastError = strerror(error);
  return OPEN_FAILED;
}

TOpenResult TPosixFiles::Refused(const char* reason) {
  lastError = reason;
  return OPEN_IS_DISK;
}

// A file that is there already; a directory is no image file.
TOpenResult TPosixFiles::OpenExisting(const char* name, int flags, TFileHandle& file) {
  int fd = Open(name, flags | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT ? OPEN_MISSING : Failed(errno);
  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0)
    error = errno;
  else if (S_ISDIR(st.st_mode))
    error = EISDIR;
  if (error != 0) {
    close(fd);
    return Failed(error);
  }
  file = fd;
  return OPEN_OK;
}

TOpenResult TPosixFiles::OpenRead(const char* name, TFileHandle& file) {
  return OpenExisting(name, O_RDONLY, file);
}

TOpenResult TPosixFiles::CreateNew(const char* name, TFileHandle& file) {
  if (const char* drive = BoundDrive(name))
    return Refused(drive);
  int fd = Open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
  if (fd < 0)
    return errno == EEXIST ? OPEN_EXISTS : Failed(errno);
  file = fd;
  return OPEN_OK;
}

TOpenResult TPosixFiles::CreateOrEmpty(const char* name, TFileHandle& file) {
  if (const char* drive = BoundDrive(name))
    return Refused(drive);
  int fd = Open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
  if (fd < 0)
    return Failed(errno);
  file = fd;
  return OPEN_OK;
}

TOpenResult TPosixFiles::OpenUpdate(const char* name, TFileHandle& file) {
  if (const char* drive = BoundDrive(name))
    return Refused(drive);
  return OpenExisting(name, O_RDWR, file);
}

unsigned TPosixFiles::Read(TFileHandle file, PByte buffer, unsigned length) {
  TIoResult io = ReadFull(file, buffer, length, LinuxSignals::InterruptPending);
  interrupted = io.error == EINTR;
  return unsigned(io.done);
}

bool TPosixFiles::Write(TFileHandle file, PCByte buffer, unsigned length) {
  TIoResult io = WriteFull(file, buffer, length, LinuxSignals::InterruptPending);
  interrupted = io.error == EINTR;
  return io.done == length;
}

bool TPosixFiles::Seek(TFileHandle file, uint32_t offset) {
  return lseek(file, off_t(offset), SEEK_SET) == off_t(offset);
}

bool TPosixFiles::Size(TFileHandle file, uint32_t& size) {
  struct stat st;
  if (fstat(file, &st) != 0 || st.st_size < 0 || st.st_size > off_t(UINT32_MAX))
    return false;
  size = uint32_t(st.st_size);
  return true;
}

bool TPosixFiles::Flush(TFileHandle file) {
  while (fsync(file) != 0) {
    if (errno == EINVAL || errno == EROFS)
      return true; // a pipe or special file has nothing to make lasting
    if (errno != EINTR)
      return false;
  }
  return true;
}

const char* TPosixFiles::DiskOf(TFileHandle file, int drive) {
  return FileIsDiskOf(file, drive) ? DiskText(drive) : nullptr;
}

bool TPosixFiles::Close(TFileHandle file) {
  // The descriptor is gone even when close fails, EINTR included: it is
  // never closed twice.
  return close(file) == 0;
}

bool TPosixFiles::Rename(const char* from, const char* to) {
  if (rename(from, to) != 0) {
    Failed(errno);
    return false;
  }
  // The new name itself lasts only once its directory is on the medium.
  std::string dir(to);
  size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
  return true;
}

bool TPosixFiles::Remove(const char* name) {
  if (unlink(name) == 0 || errno == ENOENT)
    return true;
  Failed(errno);
  return false;
}
