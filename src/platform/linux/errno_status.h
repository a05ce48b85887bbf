// SPDX-License-Identifier: MIT
// The requests for which the backends of device nodes turn a failed system
// call into a BIOS diskette status.
#ifndef VARNOK_PLATFORM_LINUX_ERRNO_STATUS_H
#define VARNOK_PLATFORM_LINUX_ERRNO_STATUS_H

// A BIOS function, or the opening of the drive that comes before any.
enum TRequest { REQ_OPEN, REQ_READ, REQ_WRITE, REQ_FORMAT, REQ_RESET, REQ_SET_MEDIA };

#endif
