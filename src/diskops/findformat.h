// SPDX-License-Identifier: MIT
// -f auto: the format of the disk in the drive, found before it is read or
// compared.
#ifndef VARNOK_DISKOPS_FINDFORMAT_H
#define VARNOK_DISKOPS_FINDFORMAT_H

#include "diskops/job.h"

// Finds the format of the disk in the job's drive and makes it the job's,
// with one line that says what the disk is. Where the drive tells the
// layout of its disk (DiskLayout), that decides. Through a PC BIOS, which
// cannot tell, a few one-sector reads do: the boot sector, the highest
// sector of track 0 that reads, a track only the longer formats have and
// head 1, each only where the formats left differ in it; the boot sector's
// parameter block is checked against what the reads found. Fails with one
// line that says what was tried.
TOutcome FindDiskFormat(TDiskJob& job);

#endif
