// SPDX-License-Identifier: MIT
// The UFI command set of USB floppy drives (SCSI commands of 12 bytes), as
// far as the drive backend uses it: one builder per command, the decoding of
// READ FORMAT CAPACITIES and of sense data, and the table that turns a
// drive's sense into a BIOS diskette status. Nothing here talks to the
// system; sg_io.h sends the commands.
#ifndef VARNOK_PLATFORM_LINUX_INT13_USB_UFI_H
#define VARNOK_PLATFORM_LINUX_INT13_USB_UFI_H

#include "core/formats.h"
#include "platform/linux/int13/errno_status.h"
#include <stddef.h>
#include <stdint.h>

namespace ufi {

const unsigned CDB_LENGTH = 12; // every UFI command block, padded with zeros

struct TCdb {
  uint8_t bytes[CDB_LENGTH];
};

TCdb TestUnitReady();
TCdb ReadFormatCapacities(uint16_t allocation);
TCdb ModeSense10(uint8_t page, uint16_t allocation);
// FORMAT UNIT of one track side, with the 12 bytes of parameters below.
TCdb FormatUnitTrack(uint8_t track);

const unsigned FORMAT_PARAMETERS = 12;
// The parameter list of a one-track-side format: a defect list header
// (format options valid, no certification, single track, the side) and one
// format descriptor of `blocks` blocks of `blockLength` bytes.
void FormatTrackParameters(uint8_t head, uint32_t blocks, uint32_t blockLength,
                           uint8_t out[FORMAT_PARAMETERS]);

// READ FORMAT CAPACITIES: the medium in the drive and what the drive can
// format.
enum TMedium : uint8_t { MEDIUM_UNFORMATTED = 1, MEDIUM_FORMATTED = 2, MEDIUM_NONE = 3 };

struct TCapacity {
  uint32_t blocks;
  uint32_t blockLength;
};

const unsigned MAX_FORMATTABLE = 30; // the list length byte allows 31 descriptors in all

struct TFormatCapacities {
  TMedium medium;
  TCapacity current; // of the medium, or the drive's largest without a formatted one
  unsigned count;    // formattable capacities that follow
  TCapacity formattable[MAX_FORMATTABLE];
};

// False when `data` (`length` bytes received) is no well-formed answer.
bool ParseFormatCapacities(const uint8_t* data, size_t length, TFormatCapacities* out);

// The format of the table that the medium holds, known by its capacity,
// or null.
const TFormatRow* FormatOfMedium(const TFormatCapacities& caps);

// True when the drive lists `format` among the capacities it can format.
bool CanFormat(const TFormatCapacities& caps, const TFormatRow& format);

// MODE SENSE(10): the write-protect bit of the mode parameter header.
const unsigned MODE_HEADER = 8;
bool WriteProtected(const uint8_t header[MODE_HEADER]);

// Sense data: key, additional sense code and qualifier. All zero: none.
struct TSense {
  uint8_t key;
  uint8_t asc;
  uint8_t ascq;
};

// Fixed (70h, 71h) and descriptor (72h, 73h) sense data; none for anything
// else.
TSense DecodeSense(const uint8_t* data, size_t length);

// A failed request: the system error of the call, and the drive's sense
// when it gave one.
struct TFailure {
  TRequest kind;
  int error;
  TSense sense;
};

// The BIOS diskette status for a failure: the drive's sense when it gave
// one, else the errno as errno_status.h reads it.
uint8_t FailureStatus(const TFailure& failure);

// The sense of a drive with no medium in it.
inline bool NoMedium(const TSense& sense) {
  return sense.key == 0x02 && sense.asc == 0x3A; // not ready: medium not present
}

} // namespace ufi

#endif
