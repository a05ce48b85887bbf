// SPDX-License-Identifier: MIT
// Offsets of the boot sector fields that the program reads or changes, at
// the places of the published FAT boot sector layout. Words are stored
// least significant byte first. The serial number is written here too.
#ifndef VARNOK_CORE_BOOTSECTOR_H
#define VARNOK_CORE_BOOTSECTOR_H

#include "core/formats.h"
#include <stdint.h>

constexpr unsigned BS_JUMP = 0x00;                // jump to the boot code
constexpr unsigned BS_OEM = 0x03;                 // OEM name, 8 bytes
constexpr unsigned BS_BPB = 0x0B;                 // parameter block: bytes per sector ...
constexpr unsigned BS_BYTES_PER_SECTOR = 0x0B;    // word
constexpr unsigned BS_SECTORS_PER_CLUSTER = 0x0D; // byte
constexpr unsigned BS_RESERVED_SECTORS = 0x0E;    // word: sectors before the first FAT
constexpr unsigned BS_FATS = 0x10;                // byte: copies of the FAT
constexpr unsigned BS_ROOT_ENTRIES = 0x11;        // word: entries of the root directory
constexpr unsigned BS_TOTAL_SECTORS = 0x13;       // word: sectors of the whole disk
constexpr unsigned BS_MEDIA = 0x15;               // byte: media descriptor
constexpr unsigned BS_FAT_SECTORS = 0x16;         // word: sectors of one FAT
constexpr unsigned BS_SECTORS_PER_TRACK = 0x18;   // word
constexpr unsigned BS_BPB_END = 0x1A;             // ... up to sectors per track
constexpr unsigned BS_HEADS = 0x1A;               // word: number of heads
constexpr unsigned BS_DRIVE = 0x24;               // BIOS drive number
constexpr unsigned BS_RESERVED = 0x25;            // reserved byte
constexpr unsigned BS_EXTSIG = 0x26;              // extended boot signature
constexpr unsigned BS_SERIAL = 0x27;              // volume serial number, 4 bytes
constexpr unsigned BS_LABEL = 0x2B;               // volume label, 11 bytes
constexpr unsigned BS_FSTYPE = 0x36;              // file system type, 8 bytes
constexpr unsigned BS_SIGNATURE = 0x1FE;          // 55h AAh

constexpr uint8_t EXTENDED_BOOT_SIGNATURE = 0x29; // marks bytes 39 to 61 as valid

// A word of the boot sector, least significant byte first.
inline unsigned GetWord(const uint8_t* sector, unsigned at) {
  return sector[at] | unsigned(sector[at + 1]) << 8;
}

// The format whose geometry a boot sector's parameter block describes
// (512-byte sectors, the total a whole number of cylinders), or null.
inline const TFormatRow* FormatOfBootSector(const uint8_t* sector) {
  const unsigned sectors = GetWord(sector, BS_SECTORS_PER_TRACK), heads = GetWord(sector, BS_HEADS);
  if (GetWord(sector, BS_BYTES_PER_SECTOR) != SectorSize || heads == 0 || sectors == 0)
    return nullptr;
  const unsigned total = GetWord(sector, BS_TOTAL_SECTORS), perCylinder = heads * sectors;
  if (total % perCylinder != 0)
    return nullptr;
  return FormatOfGeometry(int(total / perCylinder), int(sectors), int(heads));
}

// Stores a word of the boot sector, least significant byte first.
inline void PutWord(uint8_t* sector, unsigned at, uint16_t value) {
  sector[at] = uint8_t(value & 0xFFu);
  sector[at + 1] = uint8_t(value >> 8);
}

// Marks the serial number valid and stores it, least significant byte first.
inline void PutSerial(uint8_t* sector, int32_t serial) {
  uint32_t value = uint32_t(serial);
  sector[BS_EXTSIG] = EXTENDED_BOOT_SIGNATURE;
  for (unsigned i = 0; i < 4; i++) {
    sector[BS_SERIAL + i] = uint8_t(value & 0xFFu);
    value >>= 8;
  }
}

#endif
