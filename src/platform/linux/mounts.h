// SPDX-License-Identifier: MIT
// Whether a drive holds a mounted file system: a disk that is mounted is
// not changed under the file system's feet.
#ifndef VARNOK_PLATFORM_LINUX_MOUNTS_H
#define VARNOK_PLATFORM_LINUX_MOUNTS_H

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

#endif
