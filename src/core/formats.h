// SPDX-License-Identifier: MIT
// The five diskette formats the program knows. Every format has two sides
// and 512-byte sectors; the format code is the disk size in KB.
#ifndef VARNOK_CORE_FORMATS_H
#define VARNOK_CORE_FORMATS_H

#include <stdint.h>

struct TFormatRow {
  int16_t code;    // disk size in units of 1,024 bytes
  int16_t tracks;  // per side
  int16_t sectors; // per track side
};

// In the order in which format codes are looked up.
constexpr TFormatRow FormatTable[] = {
    {360, 40, 9},   // 5.25" double density
    {720, 80, 9},   // 3.5" double density
    {1200, 80, 15}, // 5.25" high density
    {1440, 80, 18}, // 3.5" high density
    {2880, 80, 36}, // 3.5" extra density
};
constexpr int FormatCount = sizeof(FormatTable) / sizeof(FormatTable[0]);

constexpr unsigned SectorSize = 512;
constexpr int Sides = 2;

// Bytes of a whole disk of this format.
constexpr uint32_t DiskBytes(const TFormatRow& row) {
  return uint32_t(row.tracks) * Sides * uint32_t(row.sectors) * SectorSize;
}

#endif
