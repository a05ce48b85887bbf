// SPDX-License-Identifier: MIT
// SCSI commands through the SG_IO ioctl of a block device, and what sysfs
// tells about the device behind a block device node.
#ifndef VARNOK_PLATFORM_LINUX_INT13_USB_SG_IO_H
#define VARNOK_PLATFORM_LINUX_INT13_USB_SG_IO_H

#include "platform/linux/int13/usb/ufi.h"
#include <stddef.h>
#include <sys/types.h>

enum TDataDirection { DATA_NONE, DATA_FROM_DEVICE, DATA_TO_DEVICE };

struct TSgResult {
  int error;         // errno of the ioctl, or EIO for a failed transport; 0 otherwise
  ufi::TSense sense; // of a command the device failed
  size_t received;   // bytes that came from the device
  bool Ok() const { return error == 0 && sense.key == 0 && sense.asc == 0; }
};

// Sends one command and waits at most `timeoutMs` for it.
TSgResult SgCommand(int fd, const ufi::TCdb& cdb, TDataDirection direction, void* data,
                    size_t length, unsigned timeoutMs);

// True when the device behind `fd` takes SCSI commands through SG_IO.
bool AnswersSgIo(int fd);

// True when the block device `rdev` is behind a USB interface of the UFI
// floppy subclass (class 08h, subclass 04h), as the sysfs tree at `sysfs`
// shows it.
bool IsUfiDevice(const char* sysfs, dev_t rdev);

// Makes the SCSI layer read the capacity of the block device `rdev` again,
// as it does not by itself once a medium has been formatted.
bool RescanDevice(const char* sysfs, dev_t rdev);

#endif
