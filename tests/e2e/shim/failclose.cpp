// SPDX-License-Identifier: MIT
// Preloaded into the program by the tests: the close of a file opened for
// writing whose path ends in the text of VARNOK_FAIL_CLOSE closes it and
// then reports EIO, as a network or FUSE file system reports a write that
// failed after the data had been taken.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool Chosen(int fd) {
  const char* suffix = getenv("VARNOK_FAIL_CLOSE");
  int flags = fcntl(fd, F_GETFL);
  if (suffix == nullptr || *suffix == '\0' || flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
    return false;
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof(path) - 1);
  size_t length = strlen(suffix);
  return n > 0 && size_t(n) >= length && memcmp(path + n - length, suffix, length) == 0;
}

} // namespace

extern "C" int close(int fd) {
  static int (*real)(int) = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "close"));
  const int saved = errno;
  const bool fail = Chosen(fd);
  errno = saved;
  const int result = real(fd);
  if (fail && result == 0) {
    errno = EIO;
    return -1;
  }
  return result;
}
