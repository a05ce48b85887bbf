// SPDX-License-Identifier: MIT
// What stands behind drives A: and B:. Drive A: is bound to the path in
// VARNOK_DRIVE_A, drive B: to the one in VARNOK_DRIVE_B, by default /dev/fd0
// and /dev/fd1. An empty path is an empty drive. A block device is a real
// drive, and so is a path under /dev that names nothing (a device node whose
// driver is not loaded: the drive does not respond). Anything else goes to
// the virtual diskette: a regular file, wherever it is, is an image file; a
// missing one outside /dev is a blank disk; any other file (a character
// device, a FIFO, a socket, a folder) is refused in one line.
#ifndef VARNOK_PLATFORM_LINUX_INT13_BINDINGS_H
#define VARNOK_PLATFORM_LINUX_INT13_BINDINGS_H

class TDriveBackend;

constexpr int DRIVE_COUNT = 2; // A: and B:

// The path drive `drive` (0 for A:, 1 for B:) is bound to, and its letter.
const char* BindingOf(int drive);
char DriveLetter(int drive);

// True when `path` stands for a real drive rather than an image file.
bool IsDeviceBinding(const char* path);
// True for a path under /dev, where a missing file is never made.
bool InDeviceFolder(const char* path);

// The drive whose binding is the file `name` itself (the same file, by
// device and inode, or a node of the same drive), or -1.
int DriveBoundTo(const char* name);
// True when the open file `fd` is the binding of drive `drive` in that sense;
// both drives may be bound to one file.
bool FileIsDiskOf(int fd, int drive);

// The backend for drive `drive`, from its binding now.
TDriveBackend* BindDrive(int drive);

// The backend for a real drive at `path`: the one place where the kind of
// drive behind a device binding is chosen.
TDriveBackend* MakeDeviceBackend(const char* path, char letter);

#endif
