// SPDX-License-Identifier: MIT
// One run's work for the disk operations, as the front end checked it, and
// how an operation came out.
#ifndef VARNOK_DISKOPS_JOB_H
#define VARNOK_DISKOPS_JOB_H

#include "core/formats.h"
#include "floppy/fdisk.h"
#include <stdint.h>

// How image files are read and written.
enum TImageKind : int8_t {
  IMAGE_BY_NAME, // IMD for a name ending in .imd (any case), raw for any other
  IMAGE_RAW,     // the sectors one after another, in image file order
  IMAGE_IMD      // ImageDisk's IMD file (diskops/imd.h)
};

// What a rescue into an IMD file leaves for the records of an --auto run:
// the file is its own map, and no map beside it tells these.
struct TRescueTally {
  bool known;      // the file holds what `after` says: the pass replaced it, or the old one stands
  uint32_t before; // sectors the file held read well before the pass
  uint32_t after;  // and after it
};

struct TDiskJob {
  TFloppyDisk::TDrive drive;
  const TFormatRow* format; // the row of the run's format, never null
  // -f auto: each disk's format is found before it is read or compared, and
  // becomes `format` for that disk.
  bool bFindFormat;
  bool bFormat;     // -w formats each track side before writing it
  bool bBootSector; // -w replaces the boot code of the image
  // -N: the serial number goes onto the disk. A write whose image cannot
  // take one (its boot sector lacks the extended signature) clears it for
  // the rest of the run.
  bool bVSN;
  int32_t lVSN;
  bool bRescue; // the image is a rescued one, with a map beside it
  TImageKind image;
  const char* comment; // of an IMD file that -r writes; null for the default one
  TRescueTally* tally; // filled by a read and by a rescue into an IMD file; null when nobody asks
};

enum TOutcome {
  OUTCOME_DONE,
  OUTCOME_FAILED,
  // The image file or the disk was refused before anything was moved (the
  // image is the disk itself, its map does not fit it, or the disk is of
  // another format): the reason has been printed, and nothing may follow on
  // this image.
  OUTCOME_REFUSED,
  // ESC or Ctrl-C stopped it, after its message: nothing more happens to
  // this disk, and the run ends.
  OUTCOME_ABORTED
};

inline TOutcome OutcomeOf(bool ok) {
  return ok ? OUTCOME_DONE : OUTCOME_FAILED;
}

#endif
