// SPDX-License-Identifier: MIT
// What stands behind one drive of the INT 13h stand-in: a virtual diskette
// (an image file), a real floppy drive (a Linux block device) or an empty
// drive. Requests reach a backend decoded and checked once by the
// dispatcher (drive number, function, a count of 0).
#ifndef VARNOK_PLATFORM_LINUX_DRIVE_BACKEND_H
#define VARNOK_PLATFORM_LINUX_DRIVE_BACKEND_H

#include "platform/types.h"

struct TDiskRequest {
  uint8_t count;  // AL: sectors to transfer, or address fields to format
  uint8_t track;  // CH
  uint8_t sector; // CL: first sector, counted from 1
  uint8_t head;   // DH
  PByte buffer;   // ES:BX: the data, or the address fields for a format
};

// Every operation returns the BIOS status byte: 0 for success, else one of
// the diskette status codes.
class TDriveBackend {
public:
  virtual ~TDriveBackend() = default;
  virtual uint8_t Reset() = 0;                                     // 00h
  virtual uint8_t Read(const TDiskRequest& request) = 0;           // 02h
  virtual uint8_t Write(const TDiskRequest& request) = 0;          // 03h
  virtual uint8_t Format(const TDiskRequest& request) = 0;         // 05h
  virtual uint8_t SetMedia(uint8_t maxTrack, uint8_t sectors) = 0; // 18h
  // The user may have changed disks since the last call.
  virtual void MediaMayHaveChanged() {}
};

// The backends, each for the binding `path` of drive `letter` ('A' or 'B').
// A binding that cannot be used is reported once, in one line, and then
// answers like an empty drive.
TDriveBackend* MakeVirtualDiskette(const char* path, char letter);
TDriveBackend* MakeFloppyDevice(const char* path, char letter);
TDriveBackend* MakeEmptyDrive();

#endif
