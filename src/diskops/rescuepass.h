// SPDX-License-Identifier: MIT
// What the two kinds of rescue pass share: a raw image with its map beside
// it (rescue.cpp) and an IMD file that is its own map (rescue_imd.cpp).
#ifndef VARNOK_DISKOPS_RESCUEPASS_H
#define VARNOK_DISKOPS_RESCUEPASS_H

#include "core/formats.h"
#include "diskops/grid.h"
#include "diskops/job.h"
#include "diskops/rescuemap.h"

struct TRescueCounts {
  unsigned read = 0;        // sectors read well in this pass
  unsigned recovered = 0;   // of those, read only by a retry
  unsigned unformatted = 0; // track sides that held no sectors
};

// The lines after a pass: each sector still bad, then the counts.
void ReportRescue(const TRescueMap& map, const TFormatRow& format, const TRescueCounts& counts);

// The grid's mark of the track side whose first sector is `base`, from the
// map: bad while some sector is, not tried while some sector is, and read
// whole otherwise (by this pass or an earlier one), recovered when some
// sector of it was read only by a retry of this pass (`retried`, by sector
// number - 1; null for none).
TSideMark RescueMark(const TRescueMap& map, unsigned base, int sectors, const bool* retried);

// Before a pass: the track sides that earlier passes read whole marked so,
// all others left not tried until the pass comes to them.
void MarkReadSides(TDiskGrid& grid, const TRescueMap& map, const TFormatRow& format);

// -r --rescue into an IMD file: a first pass when there is no such file, a
// later one over the file that is there.
TOutcome DoImdRescue(const TDiskJob& job, const char* filename);

#endif
