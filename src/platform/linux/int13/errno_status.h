// SPDX-License-Identifier: MIT
// The translation of a failed system call of a device node backend into a
// BIOS diskette status: one table for every such backend, keyed by the
// request the call was made for. A backend that learns more from its drive
// than the errno says (the floppy driver's flags, a USB drive's sense) looks
// at that first, and comes here for the rest.
#ifndef VARNOK_PLATFORM_LINUX_INT13_ERRNO_STATUS_H
#define VARNOK_PLATFORM_LINUX_INT13_ERRNO_STATUS_H

#include <stdint.h>

// A BIOS function, or the opening of the drive that comes before any.
enum TRequest { REQ_OPEN, REQ_READ, REQ_WRITE, REQ_FORMAT, REQ_RESET, REQ_SET_MEDIA };

// The status of a call for `kind` that failed with errno `error`.
uint8_t ErrnoStatus(TRequest kind, int error);

// The status of a request that the drive failed without saying why (EIO):
// what went wrong depends on the request.
uint8_t RequestFailedStatus(TRequest kind);

#endif
