// SPDX-License-Identifier: MIT
// ImageDisk (IMD) files: a text header ended by 1Ah, then one record per
// track side with its mode (data rate and encoding), cylinder, head, sector
// count, size code and sector numbering map, and one record per sector:
// unavailable, normal or compressed (all bytes alike), each kind also with a
// deleted-data mark or a data error. Streamed from and to the image file in
// pieces of one track side, so that a 16-bit program needs no more memory
// than for a raw image.
#ifndef VARNOK_DISKOPS_IMD_H
#define VARNOK_DISKOPS_IMD_H

#include "core/formats.h"
#include "diskops/job.h"
#include "diskops/transfer.h"
#include <stdint.h>

// What an image holds of one sector of a track side.
enum TSectorData : uint8_t {
  DATA_ABSENT,  // never read: the file has no bytes for it
  DATA_NORMAL,  // read whole
  DATA_DELETED, // read whole, from a sector marked deleted
  DATA_CRC      // the bytes a read with a CRC error handed over
};

// The IMD mode of a data rate in kbit/s (MFM only, as a PC controller
// writes it); -1 for a rate that IMD has no mode for (1 Mbit/s). A drive of
// type `driveType` (platform/bios.h) that spins faster reads at its own
// rate: a 1.2 MB drive reads a 250 kbit/s format at 300.
int ImdMode(unsigned rate, uint8_t driveType = 0);

// The header: "IMD", the program, the date and time, then `comment` (null:
// a line naming the program, the format and the drive) and the end mark.
// False, with the message of a failed write, when the file did not take it.
bool ImdWriteHeader(TImageFile& file, const char* comment, const TDiskJob& job);

// Bytes a track buffer holds in front of a track side's sector data, so
// that its record can be built in the same buffer.
constexpr unsigned ImdLead(int sectors) {
  return 5 + 2 * unsigned(sectors);
}
constexpr unsigned ImdBufferSize(const TFormatRow& row) {
  return ImdLead(row.sectors) + TrackBytes(row);
}

// Turns the track side whose sectors 1 .. `sectors` lie at
// buffer + ImdLead(sectors) into its record at `buffer`, in place; returns
// the record's length. `data` tells each sector's state; null means all
// were read whole. A deleted or CRC-failed sector keeps its mark.
unsigned ImdBuildTrack(PByte buffer, uint8_t mode, int track, int side, int sectors,
                       const TSectorData* data);

// An IMD file being read for -w or -c: Open goes through the whole file
// once, checks every track record against the run's format and notes where
// each lies, so that a bad file is refused before the disk is touched and
// track sides can be taken in any order.
class TImdReader {
public:
  TImdReader() : file(nullptr), name(nullptr), format(nullptr), position(0) {}
  // Refused, after one line naming the first bad track side, when the file
  // does not fit the format; failed when it cannot be read. `scratch` holds
  // a track side of the format.
  TOutcome Open(TImageFile& image, const char* filename, const TFormatRow& row, PByte scratch);
  // Sector n of the track side into buffer + (n - 1) * 512, and its state
  // into data[n - 1]; a side the file lacks has every sector absent. False,
  // after the message, when the file cannot be read.
  bool GetTrack(int track, int side, PByte buffer, TSectorData* data);
  // Some sector of the file carries a deleted-data mark.
  bool HasDeleted() const { return deleted; }

private:
  // A record read whole, the file's end before its first byte, a record
  // refused (`reason` says why) or a read cut short by Ctrl-C.
  enum TParse { PARSE_OK, PARSE_END, PARSE_BAD, PARSE_FAILED };
  TParse ParseTrack(PByte buffer, TSectorData* data, int& track, int& side);
  bool Take(PByte buffer, unsigned length);
  void Refuse(int track, int side, const char* why, int number = -1);

  TImageFile* file;
  const char* name;
  const TFormatRow* format;
  uint32_t position;  // of the next byte to be read
  TTrackBuffer index; // uint32_t per track side: its record's offset + 1, or 0
  bool deleted = false;
  int highest = 0;              // the highest sector number of a record so far
  const char* reason = nullptr; // of the last refused record, then reasonNumber if not -1
  int reasonNumber = -1;
};

#endif
