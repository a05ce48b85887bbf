// SPDX-License-Identifier: MIT
// The five diskette formats the program knows: the one table of disk
// geometry, for the disk operations and the platform layer alike. Every
// format has two sides and 512-byte sectors; the format code is the disk
// size in KB.
#ifndef VARNOK_CORE_FORMATS_H
#define VARNOK_CORE_FORMATS_H

#include <stdint.h>

struct TFormatRow {
  int16_t code;    // disk size in units of 1,024 bytes
  int16_t tracks;  // per side
  int16_t sectors; // per track side
  uint16_t bytes;  // per sector
};

// In the order in which format codes are looked up. One table for the whole
// program (inline), so that a row is known by its address.
inline constexpr TFormatRow FormatTable[] = {
    {360, 40, 9, 512},   // 5.25" double density
    {720, 80, 9, 512},   // 3.5" double density
    {1200, 80, 15, 512}, // 5.25" high density
    {1440, 80, 18, 512}, // 3.5" high density
    {2880, 80, 36, 512}, // 3.5" extra density
};

constexpr unsigned SectorSize = 512;
constexpr int Sides = 2;
constexpr int MaxTracks = 80;  // of any format above
constexpr int MaxSectors = 36; // per track side, of any format above

// Bytes of one track side and of a whole disk of this format.
constexpr unsigned TrackBytes(const TFormatRow& row) {
  return unsigned(row.sectors) * row.bytes;
}
constexpr uint32_t DiskBytes(const TFormatRow& row) {
  return uint32_t(row.tracks) * Sides * TrackBytes(row);
}

// The row of a format code, of a geometry, or of a disk size; null when no
// format has it.
constexpr const TFormatRow* FormatOfCode(int code) {
  for (const TFormatRow& row : FormatTable)
    if (row.code == code)
      return &row;
  return nullptr;
}
constexpr const TFormatRow* FormatOfGeometry(int tracks, int sectors) {
  for (const TFormatRow& row : FormatTable)
    if (row.tracks == tracks && row.sectors == sectors)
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
