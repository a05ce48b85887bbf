/* SPDX-License-Identifier: MIT */
/* Preloaded into Varnok and into ddrescue alike: the file BENCH_BAD_FILE
 * (known by device and inode) has bad sectors, the 512-byte sectors listed
 * in BENCH_BAD_SECTORS ("37,2843,..."). A read or pread on it that covers
 * one fails with EIO, as a read of a disk with a damaged sector does, so
 * that both programs meet the same damage on the same file.
 *
 * Whether a descriptor is that file is found out once, at its first read,
 * and forgotten at its close, so that the check costs both sides one fstat
 * per descriptor and nothing per read. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#define MAX_BAD 64
#define MAX_FD 1024

static int loaded;
static dev_t bad_dev;
static ino_t bad_ino;
static long long bad[MAX_BAD];
static int bad_count;
static signed char known[MAX_FD]; /* 0 not looked at, 1 the damaged file, -1 another */

static void load(void) {
  loaded = 1;
  const char* file = getenv("BENCH_BAD_FILE");
  const char* list = getenv("BENCH_BAD_SECTORS");
  struct stat st;
  if (file == NULL || list == NULL || stat(file, &st) != 0)
    return;
  bad_dev = st.st_dev;
  bad_ino = st.st_ino;
  for (char* end; *list != '\0' && bad_count < MAX_BAD; list = *end == ',' ? end + 1 : end) {
    long long n = strtoll(list, &end, 10);
    if (end == list)
      break;
    bad[bad_count++] = n;
  }
}

static int damaged(int fd) {
  if (!loaded)
    load();
  if (bad_count == 0 || fd < 0 || fd >= MAX_FD)
    return 0;
  if (known[fd] == 0) {
    struct stat st;
    known[fd] = fstat(fd, &st) == 0 && st.st_dev == bad_dev && st.st_ino == bad_ino ? 1 : -1;
  }
  return known[fd] == 1;
}

static int covers_bad(off_t at, size_t length) {
  for (int i = 0; i < bad_count; i++) {
    long long from = bad[i] * 512;
    if (from < (long long)at + (long long)length && from + 512 > (long long)at)
      return 1;
  }
  return 0;
}

ssize_t pread64(int fd, void* buffer, size_t length, off_t at) {
  static ssize_t (*real)(int, void*, size_t, off_t);
  if (real == NULL)
    real = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread64");
  if (damaged(fd) && covers_bad(at, length)) {
    errno = EIO;
    return -1;
  }
  return real(fd, buffer, length, at);
}

ssize_t pread(int fd, void* buffer, size_t length, off_t at) {
  return pread64(fd, buffer, length, at);
}

ssize_t read(int fd, void* buffer, size_t length) {
  static ssize_t (*real)(int, void*, size_t);
  if (real == NULL)
    real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  if (damaged(fd)) {
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && covers_bad(at, length)) {
      errno = EIO;
      return -1;
    }
  }
  return real(fd, buffer, length);
}

int close(int fd) {
  static int (*real)(int);
  if (real == NULL)
    real = (int (*)(int))dlsym(RTLD_NEXT, "close");
  if (fd >= 0 && fd < MAX_FD)
    known[fd] = 0;
  return real(fd);
}
