// SPDX-License-Identifier: MIT
// The diskette formats the program knows: the one table of everything a
// format needs, for the front end, the disk operations and the platform
// layer alike. The format code is the disk size in KB.
#ifndef VARNOK_CORE_FORMATS_H
#define VARNOK_CORE_FORMATS_H

#include <stdint.h>

// The fields of the boot sector's parameter block that -I lays down.
struct TBpbRow {
  uint8_t media;        // media descriptor, also the first FAT byte
  uint8_t cluster;      // sectors per cluster
  uint8_t reserved;     // sectors before the first FAT
  uint8_t fats;         // copies of the FAT
  uint16_t rootEntries; // 32-byte entries of the root directory
  uint8_t fatSectors;   // sectors of one FAT
};

struct TFormatRow {
  int16_t code;       // disk size in units of 1,024 bytes; -f names it by its digits
  bool prefix;        // -f takes the code's first two digits alone
  bool listed;        // on the usage screen
  int16_t tracks;     // per side
  int16_t sides;      // 1 or 2
  int16_t sectors;    // per track side
  uint16_t bytes;     // per sector
  uint16_t rate;      // data rate in kbit/s, in a drive of the format's own type
  uint8_t gap;        // gap length between sectors, for reading and writing
  uint8_t formatGap;  // gap length for formatting
  uint8_t interleave; // sector numbers on the track: 1 in a row, k every k-th slot
  uint8_t skew;       // slots the first sector moves on, from track side to track side
  TBpbRow bpb;
};

// In the order of the usage screen. One table for the whole program
// (inline), so that a row is known by its address.
inline constexpr TFormatRow FormatTable[] = {
    // code prefix listed tracks sides sectors bytes rate gap fmtgap il skew bpb
    {360, true, true, 40, 2, 9, 512, 250, 0x2A, 0x50, 1, 0, {0xFD, 2, 1, 2, 112, 2}},
    {1200, true, true, 80, 2, 15, 512, 500, 0x1B, 0x54, 1, 0, {0xF9, 1, 1, 2, 224, 7}},
    {720, true, true, 80, 2, 9, 512, 250, 0x2A, 0x50, 1, 0, {0xF9, 2, 1, 2, 112, 3}},
    {1440, true, true, 80, 2, 18, 512, 500, 0x1B, 0x6C, 1, 0, {0xF0, 1, 1, 2, 224, 9}},
    {2880, true, false, 80, 2, 36, 512, 1000, 0x1B, 0x54, 1, 0, {0xF0, 2, 1, 2, 240, 9}},
    // The first PC formats, single-sided 160 KB and 180 KB and double-sided
    // 320 KB, all of 40 tracks; -f takes them by the whole code only.
    {160, false, false, 40, 1, 8, 512, 250, 0x2A, 0x50, 1, 0, {0xFE, 1, 1, 2, 64, 1}},
    {180, false, false, 40, 1, 9, 512, 250, 0x2A, 0x50, 1, 0, {0xFC, 1, 1, 2, 64, 2}},
    {320, false, false, 40, 2, 8, 512, 250, 0x2A, 0x50, 1, 0, {0xFF, 2, 1, 2, 112, 1}},
    // 21 sectors on a 1.44 MB disk: the distribution format (DMF, with its
    // 2,048-byte clusters and 16 root directory entries) and its 82-track
    // variant, whose parameter block is the one mtools' mformat lays for 82
    // tracks of 21 sectors (media descriptor F8h among them); the tight
    // gaps want the sectors laid 2:1.
    {1680, false, false, 80, 2, 21, 512, 500, 0x1C, 0x0C, 2, 0, {0xF0, 4, 1, 2, 16, 3}},
    {1720, false, false, 82, 2, 21, 512, 500, 0x25, 0x0C, 2, 0, {0xF8, 1, 1, 2, 224, 10}},
};

constexpr int FormatCount = int(sizeof(FormatTable) / sizeof(FormatTable[0]));

// The format codes in ascending order, for the lists of the help and the
// messages; worked out from the table when compiling.
struct TCodeList {
  int16_t code[FormatCount];
  int count;
};
constexpr TCodeList AscendingCodeList() {
  TCodeList list{};
  for (int16_t below = 0;;) {
    int16_t next = below;
    for (const TFormatRow& row : FormatTable)
      if (row.code > below && (next == below || row.code < next))
        next = row.code;
    if (next == below)
      return list;
    list.code[list.count++] = below = next;
  }
}
inline constexpr TCodeList AscendingCodes = AscendingCodeList();

constexpr unsigned SectorSize = 512;
constexpr int MaxSides = 2;
constexpr int MaxTracks = 82;  // of any format above
constexpr int MaxSectors = 36; // per track side, of any format above

// The number of a sector counted through the whole disk from 0, in image
// file order: track by track, side 0 before side 1.
constexpr unsigned SectorIndex(unsigned sides, unsigned sectors, unsigned track, unsigned side,
                               unsigned sector) {
  return (track * sides + side) * sectors + sector - 1;
}
constexpr unsigned SectorIndex(const TFormatRow& row, int track, int side, int sector) {
  return SectorIndex(unsigned(row.sides), unsigned(row.sectors), unsigned(track), unsigned(side),
                     unsigned(sector));
}
// Where that sector lies in a raw image.
constexpr uint32_t ImageOffset(const TFormatRow& row, int track, int side, int sector) {
  return uint32_t(SectorIndex(row, track, side, sector)) * row.bytes;
}

// Bytes of one track side, track sides and sectors of a whole disk, bytes
// of a whole disk of this format.
constexpr unsigned TrackBytes(const TFormatRow& row) {
  return unsigned(row.sectors) * row.bytes;
}
constexpr unsigned DiskSides(const TFormatRow& row) {
  return unsigned(row.tracks) * unsigned(row.sides);
}
constexpr unsigned DiskSectors(const TFormatRow& row) {
  return DiskSides(row) * unsigned(row.sectors);
}
constexpr uint32_t DiskBytes(const TFormatRow& row) {
  return uint32_t(DiskSides(row)) * TrackBytes(row);
}

// The row of a format code, of a geometry, or of a disk size; null when no
// format has it.
constexpr const TFormatRow* FormatOfCode(int code) {
  for (const TFormatRow& row : FormatTable)
    if (row.code == code)
      return &row;
  return nullptr;
}
constexpr const TFormatRow* FormatOfGeometry(int tracks, int sectors, int sides = 2) {
  for (const TFormatRow& row : FormatTable)
    if (row.tracks == tracks && row.sectors == sectors && row.sides == sides)
      return &row;
  return nullptr;
}
constexpr const TFormatRow* FormatOfSize(uint32_t bytes) {
  for (const TFormatRow& row : FormatTable)
    if (DiskBytes(row) == bytes)
      return &row;
  return nullptr;
}

#endif
