// SPDX-License-Identifier: MIT
#include "platform/linux/int13/usb/ufi.h"
#include "platform/bios.h"
#include <cstring>

namespace ufi {

namespace {

enum TOpcode : uint8_t {
  TEST_UNIT_READY = 0x00,
  FORMAT_UNIT = 0x04,
  READ_FORMAT_CAPACITIES = 0x23,
  MODE_SENSE_10 = 0x5A,
};

const uint8_t FMT_DATA = 0x10;          // FORMAT UNIT byte 1: a parameter list follows
const uint8_t DEFECT_LIST_UFI = 0x07;   // and the defect list format of UFI
const uint8_t FLAG_FOV = 0x80;          // defect list header: the options below are valid
const uint8_t FLAG_DCRT = 0x20;         // do not certify the medium
const uint8_t FLAG_SINGLE_TRACK = 0x10; // format the track of CDB byte 2 only
const uint8_t FLAG_SIDE = 0x01;         // on side 1
const uint8_t MODE_WP = 0x80;           // mode parameter header byte 3: write-protected

void PutBe16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void PutBe24(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 16);
  PutBe16(p + 1, v);
}
void PutBe32(uint8_t* p, uint32_t v) {
  PutBe16(p, v >> 16);
  PutBe16(p + 2, v);
}
uint32_t Be24(const uint8_t* p) {
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}
uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | Be24(p + 1);
}

TCdb Cdb(uint8_t opcode) {
  TCdb cdb;
  memset(cdb.bytes, 0, sizeof cdb.bytes);
  cdb.bytes[0] = opcode;
  return cdb;
}

TCapacity Capacity(const uint8_t* descriptor) {
  return TCapacity{Be32(descriptor), Be24(descriptor + 5)};
}

// A drive knows a format by its capacity alone: its sectors, of its size.
bool IsCapacityOf(const TCapacity& capacity, const TFormatRow& row) {
  return capacity.blockLength == row.bytes && capacity.blocks == DiskSectors(row);
}

const uint8_t ANY = 0xFF; // an ASC or ASCQ that matches every value

// The conditions a floppy drive reports, each with the status a PC BIOS
// gives for the like condition of its own drives. First match counts.
struct TCondition {
  uint8_t key, asc, ascq;
  uint8_t status;
};
const TCondition Conditions[] = {
    {0x02, 0x3A, ANY, ST_TIMEOUT},           // medium not present
    {0x02, 0x04, ANY, ST_TIMEOUT},           // logical unit not ready
    {0x06, 0x28, ANY, ST_TIMEOUT},           // medium may have changed: as the change line
    {0x06, 0x29, ANY, ST_TIMEOUT},           // power on or reset
    {0x07, 0x27, ANY, ST_WRITE_PROTECTED},   // write-protected medium
    {0x03, 0x30, ANY, ST_NO_ADDRESS_MARK},   // unformatted or incompatible medium
    {0x03, 0x12, ANY, ST_NO_ADDRESS_MARK},   // address mark not found for ID field
    {0x03, 0x13, ANY, ST_NO_ADDRESS_MARK},   // address mark not found for data field
    {0x03, 0x14, ANY, ST_SECTOR_NOT_FOUND},  // recorded entity (sector) not found
    {0x03, 0x10, ANY, ST_BAD_CRC},           // ID CRC error
    {0x03, 0x11, ANY, ST_BAD_CRC},           // unrecovered read error
    {0x03, 0x02, ANY, ST_SEEK_FAILED},       // no seek complete
    {0x03, 0x15, ANY, ST_SEEK_FAILED},       // positioning error
    {0x04, 0x15, ANY, ST_SEEK_FAILED},       // the same, as a hardware error
    {0x03, 0x0C, ANY, ST_SECTOR_NOT_FOUND},  // write error
    {0x03, 0x31, ANY, ST_CONTROLLER_FAILED}, // format command failed
    {0x05, 0x21, ANY, ST_SECTOR_NOT_FOUND},  // block address out of range
    {0x05, 0x20, ANY, ST_BAD_COMMAND},       // invalid command
    {0x05, 0x24, ANY, ST_BAD_COMMAND},       // invalid field in the command block
    {0x05, 0x26, ANY, ST_BAD_COMMAND},       // invalid field in the parameter list
    {0x02, ANY, ANY, ST_TIMEOUT},            // not ready, for any other reason
    {0x04, ANY, ANY, ST_CONTROLLER_FAILED},  // hardware error
    {0x05, ANY, ANY, ST_BAD_COMMAND},        // illegal request
    {0x06, ANY, ANY, ST_TIMEOUT},            // unit attention
    {0x07, ANY, ANY, ST_WRITE_PROTECTED},    // data protect
    {0x0B, ANY, ANY, ST_CONTROLLER_FAILED},  // aborted command
};

bool Matches(uint8_t want, uint8_t have) {
  return want == ANY || want == have;
}

} // namespace

TCdb TestUnitReady() {
  return Cdb(TEST_UNIT_READY);
}

TCdb ReadFormatCapacities(uint16_t allocation) {
  TCdb cdb = Cdb(READ_FORMAT_CAPACITIES);
  PutBe16(cdb.bytes + 7, allocation);
  return cdb;
}

TCdb ModeSense10(uint8_t page, uint16_t allocation) {
  TCdb cdb = Cdb(MODE_SENSE_10);
  cdb.bytes[2] = page;
  PutBe16(cdb.bytes + 7, allocation);
  return cdb;
}

TCdb FormatUnitTrack(uint8_t track) {
  TCdb cdb = Cdb(FORMAT_UNIT);
  cdb.bytes[1] = FMT_DATA | DEFECT_LIST_UFI;
  cdb.bytes[2] = track;
  PutBe16(cdb.bytes + 7, FORMAT_PARAMETERS);
  return cdb;
}

void FormatTrackParameters(uint8_t head, uint32_t blocks, uint32_t blockLength,
                           uint8_t out[FORMAT_PARAMETERS]) {
  memset(out, 0, FORMAT_PARAMETERS);
  out[1] = FLAG_FOV | FLAG_DCRT | FLAG_SINGLE_TRACK | (head & 1 ? FLAG_SIDE : 0);
  PutBe16(out + 2, 8); // one format descriptor of 8 bytes follows
  PutBe32(out + 4, blocks);
  PutBe24(out + 9, blockLength);
}

bool ParseFormatCapacities(const uint8_t* data, size_t length, TFormatCapacities* out) {
  // A 4-byte header whose last byte is the length of the list of 8-byte
  // descriptors; the first describes the medium in the drive.
  if (length < 12 || data[3] < 8 || data[3] % 8 != 0)
    return false;
  size_t listed = data[3];
  if (length - 4 < listed)
    listed = (length - 4) / 8 * 8; // cut short by the allocation length
  const uint8_t* d = data + 4;
  const uint8_t medium = d[4] & 0x03;
  if (medium == 0)
    return false;
  out->medium = TMedium(medium);
  out->current = Capacity(d);
  out->count = 0;
  for (size_t at = 8; at + 8 <= listed && out->count < MAX_FORMATTABLE; at += 8)
    out->formattable[out->count++] = Capacity(d + at);
  return true;
}

const TFormatRow* FormatOfMedium(const TFormatCapacities& caps) {
  if (caps.medium != MEDIUM_FORMATTED)
    return nullptr;
  for (const TFormatRow& row : FormatTable)
    if (IsCapacityOf(caps.current, row))
      return &row;
  return nullptr;
}

bool CanFormat(const TFormatCapacities& caps, const TFormatRow& format) {
  for (unsigned i = 0; i < caps.count; i++)
    if (IsCapacityOf(caps.formattable[i], format))
      return true;
  return false;
}

bool WriteProtected(const uint8_t header[MODE_HEADER]) {
  return header[3] & MODE_WP;
}

TSense DecodeSense(const uint8_t* data, size_t length) {
  if (length >= 14 && ((data[0] & 0x7F) == 0x70 || (data[0] & 0x7F) == 0x71))
    return TSense{uint8_t(data[2] & 0x0F), data[12], data[13]};
  if (length >= 4 && ((data[0] & 0x7F) == 0x72 || (data[0] & 0x7F) == 0x73))
    return TSense{uint8_t(data[1] & 0x0F), data[2], data[3]};
  return TSense{0, 0, 0};
}

uint8_t FailureStatus(const TFailure& f) {
  const TSense& s = f.sense;
  if (s.key != 0 || s.asc != 0) {
    for (const TCondition& c : Conditions)
      if (c.key == s.key && Matches(c.asc, s.asc) && Matches(c.ascq, s.ascq))
        return c.status;
    // A medium error that no row names: what went wrong depends on the
    // request.
    return s.key == 0x03 ? RequestFailedStatus(f.kind) : uint8_t(ST_UNDEFINED);
  }
  return ErrnoStatus(f.kind, f.error);
}

} // namespace ufi
