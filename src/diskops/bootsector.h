// SPDX-License-Identifier: MIT
// The serial number in a boot sector; the field offsets are in
// core/bootsector.h.
#ifndef VARNOK_DISKOPS_BOOTSECTOR_H
#define VARNOK_DISKOPS_BOOTSECTOR_H

#include "core/bootsector.h"
#include "platform/types.h"

constexpr byte EXTENDED_BOOT_SIGNATURE = 0x29; // marks bytes 39 to 61 as valid

// Marks the serial number valid and stores it, least significant byte first.
inline void PutSerial(PByte sector, int32_t serial) {
  uint32_t value = uint32_t(serial);
  sector[BS_EXTSIG] = EXTENDED_BOOT_SIGNATURE;
  for (unsigned i = 0; i < 4; i++) {
    sector[BS_SERIAL + i] = byte(value & 0xFFu);
    value >>= 8;
  }
}

#endif
