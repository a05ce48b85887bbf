// SPDX-License-Identifier: MIT
#include "platform/linux/files_posix.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Emptying the file that stands for a disk would destroy the disk being
// read, so a file bound to a drive is never made anew as an image file.
const char* BoundDrive(const char* name) {
  struct stat target;
  if (stat(name, &target) != 0)
    return nullptr;
  const struct {
    const char* variable;
    const char* fallback;
    const char* reason;
  } drives[] = {{"VARNOK_DRIVE_A", "/dev/fd0", "it is the disk in drive A:"},
                {"VARNOK_DRIVE_B", "/dev/fd1", "it is the disk in drive B:"}};
  for (const auto& d : drives) {
    const char* path = getenv(d.variable);
    if (path == nullptr)
      path = d.fallback;
    struct stat bound;
    if (path[0] != '\0' && stat(path, &bound) == 0 && bound.st_dev == target.st_dev &&
        bound.st_ino == target.st_ino)
      return d.reason;
  }
  return nullptr;
}

} // namespace

TOpenResult TPosixFiles::Failed(int error) {
  lastError = strerror(error);
  return OPEN_FAILED;
}

TOpenResult TPosixFiles::Refused(const char* reason) {
  lastError = reason;
  return OPEN_FAILED;
}

TOpenResult TPosixFiles::OpenRead(const char* name, TFileHandle& file) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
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

TOpenResult TPosixFiles::CreateNew(const char* name, TFileHandle& file) {
  if (const char* drive = BoundDrive(name))
    return Refused(drive);
  int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0)
    return errno == EEXIST ? OPEN_EXISTS : Failed(errno);
  file = fd;
  return OPEN_OK;
}

TOpenResult TPosixFiles::CreateOrEmpty(const char* name, TFileHandle& file) {
  if (const char* drive = BoundDrive(name))
    return Refused(drive);
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    return Failed(errno);
  file = fd;
  return OPEN_OK;
}

unsigned TPosixFiles::Read(TFileHandle file, PByte buffer, unsigned length) {
  unsigned got = 0;
  while (got < length) {
    ssize_t n = read(file, buffer + got, length - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    got += unsigned(n);
  }
  return got;
}

bool TPosixFiles::Write(TFileHandle file, const byte* buffer, unsigned length) {
  unsigned put = 0;
  while (put < length) {
    ssize_t n = write(file, buffer + put, length - put);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    put += unsigned(n);
  }
  return true;
}

void TPosixFiles::Close(TFileHandle file) {
  close(file);
}
