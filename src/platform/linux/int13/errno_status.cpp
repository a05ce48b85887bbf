// SPDX-License-Identifier: MIT
#include "platform/linux/int13/errno_status.h"
#include "platform/bios.h"
#include <cerrno>

namespace {

const int REQUESTS = REQ_SET_MEDIA + 1;

struct TErrnoRow {
  int error;                // 0: any errno the rows before do not name
  uint8_t status[REQUESTS]; // by TRequest
};

const uint8_t T = ST_TIMEOUT, WP = ST_WRITE_PROTECTED, BC = ST_BAD_COMMAND,
              NF = ST_SECTOR_NOT_FOUND, CRC = ST_BAD_CRC, CF = ST_CONTROLLER_FAILED,
              RF = ST_RESET_FAILED, IF = ST_INIT_FAILED, U = ST_UNDEFINED;

// A drive that cannot be opened is, to the program, a drive without a disk;
// only a write-protected disk says more. First match counts; the columns
// are open, read, write, format, reset, set media.
const TErrnoRow Rows[] = {
    {ENXIO, {T, T, T, T, T, T}},     // the floppy driver's answer for an empty drive
    {ENOMEDIUM, {T, T, T, T, T, T}}, // the block layer's
    {ENODEV, {T, T, T, T, T, T}},    // no such drive
    {ENOENT, {T, T, T, T, T, T}},    // no such device node
    {EBUSY, {T, T, T, T, T, T}},     // held by another program
    {ETIMEDOUT, {T, T, T, T, T, T}},
    {ENOLINK, {T, T, T, T, T, T}}, // the transport to the drive failed: unplugged
    {ESHUTDOWN, {T, T, T, T, T, T}},
    {EROFS, {WP, WP, WP, WP, WP, WP}},
    // The user may read the disk but not change it: protected, for this user.
    {EACCES, {T, BC, WP, WP, BC, BC}},
    {EPERM, {T, BC, WP, WP, BC, BC}},
    {EINVAL, {T, BC, BC, BC, BC, BC}},     // parameters the driver does not take
    {ENOTTY, {T, BC, BC, BC, BC, BC}},     // not a floppy driver device
    {EOPNOTSUPP, {T, BC, BC, BC, BC, BC}}, // a request this driver lacks
    {ENOSPC, {T, NF, NF, NF, NF, NF}},     // past the end of the device
    {EREMOTEIO, {T, NF, NF, NF, NF, NF}},  // the drive refused the block address
    // The drive failed the request, after its own retries. A read of a
    // present disk finds bad data or sector IDs; a write finds the sector
    // IDs first, so those it could not find; formatting needs nothing from
    // the disk, so the controller failed.
    {EIO, {T, CRC, NF, CF, RF, IF}},
    // A medium error through O_DIRECT: the sense stayed in the kernel, which
    // keeps its kind.
    {ENODATA, {T, CRC, NF, CF, RF, IF}},
    {EILSEQ, {T, CRC, NF, CF, RF, IF}},
    {0, {T, U, U, U, U, U}}, // any other
};

} // namespace

uint8_t ErrnoStatus(TRequest kind, int error) {
  for (const TErrnoRow& row : Rows)
    if (row.error == error || row.error == 0)
      return row.status[kind];
  return ST_UNDEFINED;
}

uint8_t RequestFailedStatus(TRequest kind) {
  return ErrnoStatus(kind, EIO);
}
