// SPDX-License-Identifier: MIT
// The stand-in for the PC BIOS diskette services (INT 13h functions 00h,
// 02h, 03h, 05h and 18h). Drive A: is bound to the path in VARNOK_DRIVE_A,
// drive B: to VARNOK_DRIVE_B, by default /dev/fd0 and /dev/fd1. A regular
// file (or a missing one) is a virtual diskette, an empty path an empty
// drive, a block device a real floppy drive.
#ifndef VARNOK_PLATFORM_LINUX_BIOS_LINUX_H
#define VARNOK_PLATFORM_LINUX_BIOS_LINUX_H

#include "platform/bios.h"

class TDriveBackend;

class TLinuxBios final : public TBios {
public:
  TLinuxBios();
  ~TLinuxBios();
  TLinuxBios(const TLinuxBios&) = delete;
  TLinuxBios& operator=(const TLinuxBios&) = delete;

  void Int13(TRegs& regs) override;

  // The user had the chance to change disks (a key was read at a prompt):
  // the next call on each drive looks at its binding anew.
  void MediaMayHaveChanged();

private:
  TDriveBackend* drives[2];
};

#endif
