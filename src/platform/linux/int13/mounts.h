// SPDX-License-Identifier: MIT
// Whether a drive holds a mounted file system: a disk that is mounted is
// not changed under the file system's feet.
#ifndef VARNOK_PLATFORM_LINUX_INT13_MOUNTS_H
#define VARNOK_PLATFORM_LINUX_INT13_MOUNTS_H

#include <stdint.h>
#include <string>
#include <sys/types.h>

// Looks in `mountsFile` (the format of /proc/self/mounts) for a file system
// on the drive `rdev`, or on another node of the same floppy drive.
// `rdevOf` gives the device number of a block device path, false for
// anything else. On a find, `device` and `mountPoint` are filled in.
bool FindMount(const char* mountsFile, dev_t rdev, bool (*rdevOf)(const char* path, dev_t* rdev),
               std::string* device, std::string* mountPoint);

// The device number of the block device at `path`; false for anything else.
bool BlockDeviceNumber(const char* path, dev_t* rdev);

// The refusal of a drive backend to change a mounted disk. The table of
// mounts is read once per disk, not once per track side, and the refusal
// is said once per disk.
class TMountCheck {
public:
  // ST_OK when the disk in drive `letter` at `path` is not mounted; else
  // ST_WRITE_PROTECTED, the first time with a line that names the mount.
  uint8_t Refuse(const std::string& path, char letter);
  // Whether that disk is mounted, said to nobody.
  bool Mounted(const std::string& path);
  // The table is read again at the next check: the disk may be another.
  void LookAgain() { known = false; }
  // The disk may have changed, or the user unmounted it meanwhile: read
  // the table again, and say the refusal again.
  void Forget() {
    known = false;
    reported = false;
  }

private:
  bool known = false, mounted = false, reported = false;
  std::string line;
};

#endif
