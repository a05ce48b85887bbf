// SPDX-License-Identifier: MIT
#include "platform/linux/bindings.h"
#include "platform/linux/drive_backend.h"
#include "platform/linux/sg_io.h"
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

struct TBinding {
  const char* variable;
  const char* device; // the binding when the variable is unset
  char letter;
};

const TBinding Bindings[DRIVE_COUNT] = {
    {"VARNOK_DRIVE_A", "/dev/fd0", 'A'},
    {"VARNOK_DRIVE_B", "/dev/fd1", 'B'},
};

} // namespace

const char* BindingOf(int drive) {
  const char* path = getenv(Bindings[drive].variable);
  return path != nullptr ? path : Bindings[drive].device;
}

char DriveLetter(int drive) {
  return Bindings[drive].letter;
}

// Nothing under /dev is ever an image file: a device node that is missing
// there (its driver not loaded) must not become a plain file that a format
// then reports as a formatted disk.
bool IsDeviceBinding(const char* path) {
  if (strncmp(path, "/dev/", 5) == 0)
    return true;
  struct stat st;
  return stat(path, &st) == 0 && S_ISBLK(st.st_mode);
}

namespace {

// Links, hard links and a second node of one block device all count.
int DriveOfStat(const struct stat& target) {
  for (int drive = 0; drive < DRIVE_COUNT; drive++) {
    const char* path = BindingOf(drive);
    struct stat bound;
    if (path[0] == '\0' || stat(path, &bound) != 0)
      continue;
    if (bound.st_dev == target.st_dev && bound.st_ino == target.st_ino)
      return drive;
    if (S_ISBLK(bound.st_mode) && S_ISBLK(target.st_mode) && bound.st_rdev == target.st_rdev)
      return drive;
  }
  return -1;
}

} // namespace

int DriveBoundTo(const char* name) {
  struct stat target;
  return stat(name, &target) == 0 ? DriveOfStat(target) : -1;
}

int DriveOfFile(int fd) {
  struct stat target;
  return fstat(fd, &target) == 0 ? DriveOfStat(target) : -1;
}

TDriveBackend* BindDrive(int drive) {
  const char* path = BindingOf(drive);
  const char letter = DriveLetter(drive);
  if (*path == '\0')
    return MakeEmptyDrive();
  if (IsDeviceBinding(path))
    return MakeDeviceBackend(path, letter);
  return MakeVirtualDiskette(path, letter);
}

// A block device of the floppy driver, or a node that is not there, is a
// floppy drive. Of the other block devices, those that take SCSI commands
// and sit on a USB interface of the UFI subclass are USB floppy drives.
TDriveBackend* MakeDeviceBackend(const char* path, char letter) {
  const unsigned FLOPPY_MAJOR = 2;
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISBLK(st.st_mode) || major(st.st_rdev) == FLOPPY_MAJOR)
    return MakeFloppyDevice(path, letter);
  // Without waiting for a medium: an empty USB drive is still one.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const bool ufi = fd >= 0 && AnswersSgIo(fd) && IsUfiDevice("/sys", st.st_rdev);
  if (fd >= 0)
    close(fd);
  return MakeBlockDevice(path, letter, ufi);
}
