// SPDX-License-Identifier: MIT
// What the two kinds of rescue pass share: a raw image with its map beside
// it (rescue.cpp) and an IMD file that is its own map (rescue_imd.cpp).
#ifndef VARNOK_DISKOPS_RESCUEPASS_H
#define VARNOK_DISKOPS_RESCUEPASS_H

#include "core/formats.h"
#include "diskops/job.h"
#include "diskops/rescuemap.h"

struct TRescueCounts {
  unsigned read = 0;        // sectors read well in this pass
  unsigned recovered = 0;   // of those, read only by a retry
  unsigned unformatted = 0; // track sides that held no sectors
};

// The lines after a pass: each sector still bad, then the counts.
void ReportRescue(const TRescueMap& map, const TFormatRow& format, const TRescueCounts& counts);

// -r --rescue into an IMD file: a first pass when there is no such file, a
// later one over the file that is there.
TOutcome DoImdRescue(const TDiskJob& job, const char* filename);

#endif
