// SPDX-License-Identifier: MIT
#include "platform/linux/int13/mounts.h"
#include "platform/bios.h"
#include "platform/linux/int13/drive_backend.h"
#include "platform/linux/int13/floppy/fdev.h"
#include <cstdio>
#include <mntent.h>
#include <sys/stat.h>

bool FindMount(const char* mountsFile, dev_t rdev, bool (*rdevOf)(const char* path, dev_t* rdev),
               std::string* device, std::string* mountPoint) {
  FILE* file = setmntent(mountsFile, "re");
  if (file == nullptr)
    return false;
  struct mntent entry;
  char strings[4096]; // a line of the table; a longer one is cut, and its names no device's
  bool found = false;
  while (!found && getmntent_r(file, &entry, strings, sizeof strings) != nullptr) {
    dev_t number;
    if (entry.mnt_fsname[0] == '/' && rdevOf(entry.mnt_fsname, &number) &&
        fdev::SameDrive(number, rdev)) {
      *device = entry.mnt_fsname;
      *mountPoint = entry.mnt_dir;
      found = true;
    }
  }
  endmntent(file);
  return found;
}

bool BlockDeviceNumber(const char* path, dev_t* rdev) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISBLK(st.st_mode))
    return false;
  *rdev = st.st_rdev;
  return true;
}

uint8_t TMountCheck::Refuse(const std::string& path, char letter) {
  if (!Mounted(path))
    return ST_OK;
  if (!reported) {
    reported = true;
    DriveSays(letter, line);
  }
  return ST_WRITE_PROTECTED;
}

bool TMountCheck::Mounted(const std::string& path) {
  if (!known) {
    known = true;
    dev_t rdev;
    std::string device, mountPoint;
    mounted = BlockDeviceNumber(path.c_str(), &rdev) &&
              FindMount("/proc/self/mounts", rdev, BlockDeviceNumber, &device, &mountPoint);
    if (mounted) {
      const std::string as = device == path ? "" : " (as " + device + ")";
      line = path + " is mounted on " + mountPoint + as +
             "; a mounted disk is not changed, unmount it first";
    }
  }
  return mounted;
}
