// SPDX-License-Identifier: MIT
// Formatting or clearing one track side, for -F, -C and -w -F.
#ifndef VARNOK_DISKOPS_FORMAT_H
#define VARNOK_DISKOPS_FORMAT_H

#include "core/formats.h"
#include "diskops/transfer.h"
#include "floppy/fdisk.h"

// What laying down track sides needs, allocated once for a whole run: the
// table of address fields of a format, or a track side of F6h bytes for
// clearing.
class TFormatWork {
public:
  TFormatWork(const TFormatRow& format, bool ReallyFormat)
      : format(format), ReallyFormat(ReallyFormat) {}
  // Takes the buffer from the heap: false, after the message, when it has
  // no room.
  bool Prepare();
  const TFormatRow& Format() const { return format; }
  bool Formats() const { return ReallyFormat; }
  PByte Data() const { return buffer.Data(); }

private:
  const TFormatRow& format;
  bool ReallyFormat;
  TTrackBuffer buffer;
};

// Set media type before the first track side is formatted. A drive that
// refuses the media type (0Ch) cannot format the run's format: one line says
// so and nothing may be formatted (refused). Any other failure is left to
// the format calls: a BIOS without the service, a drive without a disk.
TOutcome SetMediaForFormat(TFloppyDisk& disk, const TDiskJob& job);

// Formats (or clears, by the work's kind) one track side of an already
// prepared drive; prints its own message when it fails, unless `report` is
// false. Never retries.
bool DoFormatOneTrack(TFloppyDisk* FormatDisk, TFormatWork& work, int track, int head,
                      bool report = true);

#endif
