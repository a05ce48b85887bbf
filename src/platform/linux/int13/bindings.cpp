// SPDX-License-Identifier: MIT
#include "platform/linux/int13/bindings.h"
#include "platform/linux/int13/drive_backend.h"
#include "platform/linux/int13/floppy/fdev.h"
#include "platform/linux/int13/usb/sg_io.h"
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

// A device node that is missing under /dev (its driver not loaded) must
// not become a plain file that a format then reports as a formatted disk.
// A file that is there is what it is: a regular file in /dev/shm is an
// image file like any other.
bool IsDeviceBinding(const char* path) {
  struct stat st;
  if (stat(path, &st) == 0)
    return S_ISBLK(st.st_mode);
  return InDeviceFolder(path);
}

bool InDeviceFolder(const char* path) {
  return strncmp(path, "/dev/", 5) == 0;
}

namespace {

// Links, hard links and a second node of one drive all count.
bool IsBoundTo(const struct stat& target, int drive) {
  const char* path = BindingOf(drive);
  struct stat bound;
  if (path[0] == '\0' || stat(path, &bound) != 0)
    return false;
  if (bound.st_dev == target.st_dev && bound.st_ino == target.st_ino)
    return true;
  return S_ISBLK(bound.st_mode) && S_ISBLK(target.st_mode) &&
         fdev::SameDrive(bound.st_rdev, target.st_rdev);
}

} // namespace

int DriveBoundTo(const char* name) {
  struct stat target;
  if (stat(name, &target) != 0)
    return -1;
  for (int drive = 0; drive < DRIVE_COUNT; drive++)
    if (IsBoundTo(target, drive))
      return drive;
  return -1;
}

bool FileIsDiskOf(int fd, int drive) {
  struct stat target;
  return fstat(fd, &target) == 0 && IsBoundTo(target, drive);
}

TDriveBackend* BindDrive(int drive) {
  const char* path = BindingOf(drive);
  const char letter = DriveLetter(drive);
  if (*path == '\0')
    return MakeEmptyDrive(letter);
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
