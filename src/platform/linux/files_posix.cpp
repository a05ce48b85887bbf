#include "platform/linux/files_posix.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TOpenResult TPosixFiles::Failed(int error) {
  lastError = strerror(error);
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
  int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0)
    return errno == EEXIST ? OPEN_EXISTS : Failed(errno);
  file = fd;
  return OPEN_OK;
}

TOpenResult TPosixFiles::CreateOrEmpty(const char* name, TFileHandle& file) {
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

void TPosixFiles::Close(TFileHandle file) { close(file); }
