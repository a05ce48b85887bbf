// SPDX-License-Identifier: MIT
// The stand-in for the PC BIOS diskette services (INT 13h functions 00h,
// 02h, 03h, 05h and 18h), for the drives of bindings.h. It decodes each
// call into a typed request, checks it once by the rules of platform/bios.h
// and hands only what passes to the backend of the drive.
#ifndef VARNOK_PLATFORM_LINUX_INT13_BIOS_LINUX_H
#define VARNOK_PLATFORM_LINUX_INT13_BIOS_LINUX_H

#include "platform/bios.h"
#include "platform/linux/int13/bindings.h"

class TDriveBackend;

class TLinuxBios final : public TBios {
public:
  // Makes the backend of a drive at its first call.
  typedef TDriveBackend* (*TBinder)(int drive, void* context);

  TLinuxBios(); // drives as bound by the environment
  TLinuxBios(TBinder binder, void* context);
  ~TLinuxBios();
  TLinuxBios(const TLinuxBios&) = delete;
  TLinuxBios& operator=(const TLinuxBios&) = delete;

  void Int13(TRegs& regs) override;
  void UseFormat(const TFormatRow& format) override;
  void DisksMayHaveChanged() override;
  // The geometry the backend reports, as reads and writes are checked.
  bool DiskLayout(uint8_t drive, TDiskLayout& layout) override;
  bool DriveFormats(uint8_t drive, TFormatList& list) override;
  bool WatchDisk(uint8_t drive) override;
  TDiskSense SenseDisk(uint8_t drive) override;
  // The backend's drive type; the floppy driver's CMOS type, for one.
  uint8_t DriveType(uint8_t drive) override;

private:
  uint8_t Call(const TRegs& regs);
  TDriveBackend& Drive(int drive);

  TBinder binder;
  void* context;
  TDriveBackend* drives[DRIVE_COUNT];
  const TFormatRow* format = nullptr; // of the run, once told
};

#endif
