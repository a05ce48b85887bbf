// SPDX-License-Identifier: MIT
// The whole-disk operations. Each takes the run's job, prints its own
// messages and tells how it came out.
#ifndef VARNOK_DISKOPS_DISKOPS_H
#define VARNOK_DISKOPS_DISKOPS_H

#include "diskops/job.h"
#include "floppy/fdisk.h"
#include <stdint.h>

// Geometry of a format code; false (and nothing stored) for a code the
// format table lacks.
bool GetParameter(int16_t nFormat, int16_t& tracks, int16_t& sectors);

TOutcome DoRead(const TDiskJob& job, const char* filename);
// May clear job.bVSN for the rest of the run (job.h says when).
TOutcome DoWrite(TDiskJob& job, const char* filename);
TOutcome DoVerify(const TDiskJob& job, const char* filename);
TOutcome DoFormat(const TDiskJob& job, bool ReallyFormat);
TOutcome DoInit(const TDiskJob& job);

// Prints one line per sector whose 512 bytes differ between the buffers.
void Compare(int track, int sectors, PCByte VerifyBuffer, PCByte DiskBuffer);

#endif
