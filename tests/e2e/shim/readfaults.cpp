// SPDX-License-Identifier: MIT
// Preloaded into the program by the tests: reads of the disk file whose path
// ends in VARNOK_FAULT_FILE fail where they cover a chosen sector, for a
// chosen number of reads, as a drive fails a damaged sector until a retry
// gets it. VARNOK_FAULTS lists "SECTOR:ERRNO:TRIES" (LBA of 512-byte
// sectors; EIO for a CRC error, ENOSPC for a sector not found, ENXIO for a
// drive that is not ready), separated by commas.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

struct TFault {
  long sector;
  int error;
  int tries;
};

TFault Faults[64];
int FaultCount = -1;

void Parse() {
  FaultCount = 0;
  const char* text = getenv("VARNOK_FAULTS");
  while (text != nullptr && *text != '\0' && FaultCount < 64) {
    TFault f;
    char name[16];
    if (sscanf(text, "%ld:%15[A-Z]:%d", &f.sector, name, &f.tries) != 3)
      break;
    f.error = strcmp(name, "EIO") == 0 ? EIO : strcmp(name, "ENXIO") == 0 ? ENXIO : ENOSPC;
    Faults[FaultCount++] = f;
    text = strchr(text, ',');
    text = text != nullptr ? text + 1 : nullptr;
  }
}

bool Chosen(int fd) {
  const char* suffix = getenv("VARNOK_FAULT_FILE");
  if (suffix == nullptr || *suffix == '\0')
    return false;
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof(path) - 1);
  size_t length = strlen(suffix);
  return n > 0 && size_t(n) >= length && memcmp(path + n - length, suffix, length) == 0;
}

// The errno for a read of `count` bytes at `offset`, or 0 for none.
int Fault(int fd, size_t count, off_t offset) {
  if (FaultCount < 0)
    Parse();
  if (FaultCount == 0 || count == 0 || !Chosen(fd))
    return 0;
  const long first = long(offset / 512), last = long((offset + off_t(count) - 1) / 512);
  for (int i = 0; i < FaultCount; i++) {
    TFault& f = Faults[i];
    if (f.tries > 0 && f.sector >= first && f.sector <= last) {
      f.tries--;
      return f.error;
    }
  }
  return 0;
}

} // namespace

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  using TPread = ssize_t (*)(int, void*, size_t, off_t);
  static const TPread real = reinterpret_cast<TPread>(dlsym(RTLD_NEXT, "pread64"));
  if (int error = Fault(fd, count, offset)) {
    errno = error;
    return -1;
  }
  return real(fd, buffer, count, offset);
}

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  return pread64(fd, buffer, count, offset);
}
