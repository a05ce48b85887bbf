// SPDX-License-Identifier: MIT
#include "platform/pc16/bios_pc16.h"
#include "platform/console.h"
#include "platform/pc16/segment.h"

namespace {

// INT 13h AH=08h: the drive's parameters; its type in BL. A BIOS without
// the drive fails the call or gives drive type 0. ES:DI comes back pointing
// at the diskette parameter table: ES is kept around the call.
uint8_t DriveParameters(uint8_t drive) {
  uint16_t ax = 0x0800, bx = 0, cx = 0, dx = drive;
  bool carry;
  asm volatile("push %%es\n\t"
               "int $0x13\n\t"
               "pop %%es"
               : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "=@ccc"(carry)
               :
               : "memory", "esi", "edi");
  return carry ? 0 : uint8_t(bx & 0xFF);
}

bool DriveAnswers(uint8_t drive) {
  return DriveParameters(drive) != 0;
}

// INT 13h with AX, CX and DX as given: the status in AH, 00h where the
// carry flag came back clear. ES:BX is the data segment's start, for the
// calls that take a buffer but move nothing into it.
uint8_t Int13Status(uint16_t ax, uint16_t cx, uint16_t dx) {
  uint16_t bx = 0;
  bool carry;
  asm volatile("push %%es\n\t"
               "int $0x13\n\t"
               "pop %%es"
               : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "=@ccc"(carry)
               :
               : "memory", "esi", "edi");
  return carry ? uint8_t(ax >> 8) : 0;
}

constexpr uint8_t FN_VERIFY = 0x04, FN_DRIVE_TYPE = 0x15, FN_CHANGE_LINE = 0x16;
constexpr uint8_t TYPE_CHANGE_LINE = 0x02; // AH of 15h: a diskette drive with a change line
constexpr uint8_t ST_CHANGED = 0x06;       // 16h: the line is active; a transfer: the disk changed

uint8_t ChangeLine(uint8_t drive) {
  return Int13Status(FN_CHANGE_LINE << 8, 0, drive);
}

// A verify of track 0, head 0, sector 1: the seek resets the change line
// where a disk is in the drive. The first transfer after a change answers
// 06h, once.
uint8_t Probe(uint8_t drive) {
  uint8_t status = Int13Status(FN_VERIFY << 8 | 1, 1, drive);
  if (status == ST_CHANGED)
    status = Int13Status(FN_VERIFY << 8 | 1, 1, drive);
  return status;
}

constexpr uint8_t DISKETTE_TABLE_VECTOR = 0x1E;

// Bytes of a diskette parameter table that the program reads or sets.
constexpr unsigned DPT_SIZE_CODE = 3;  // sector size code: 02h for 512 bytes
constexpr unsigned DPT_SECTORS = 4;    // sectors per track side: the last sector number
constexpr unsigned DPT_GAP = 5;        // gap between sectors, for reading and writing
constexpr unsigned DPT_FORMAT_GAP = 7; // gap between sectors, for formatting
constexpr unsigned DPT_SIZE = 11;      // the bytes every BIOS reads

// The table of an AT's 1.44 MB drive, for a BIOS whose vector points at no
// table at all (DOSBox's points at code of its own).
const byte AtTable[DPT_SIZE] = {
    0xDF, // step rate and head unload time
    0x02, // head load time, DMA
    0x25, // motor off delay, in timer ticks
    0x02, // 512-byte sectors
    18,   // sectors per track side
    0x1B, // gap between sectors
    0xFF, // data length
    0x6C, // gap between sectors, for formatting
    0xF6, // fill byte of formatted sectors
    0x0F, // head settle time, in ms
    0x08, // motor start time, in 1/8 s
};

} // namespace

void TPc16Bios::Int13(TRegs& regs) {
  // The BIOS's table, and the program's own in its place where the run's
  // format has more sectors than it names.
  const uint32_t bios = GetVector(DISKETTE_TABLE_VECTOR);
  const bool isTable = FarByte(bios, DPT_SIZE_CODE) == SIZE_512;
  bool own = false;
  if (run != nullptr &&
      (isTable ? FarByte(bios, DPT_SECTORS) : AtTable[DPT_SECTORS]) < run->sectors) {
    for (unsigned i = 0; i < DPT_SIZE; i++)
      table[i] = isTable ? FarByte(bios, i) : AtTable[i];
    table[DPT_SECTORS] = uint8_t(run->sectors);
    table[DPT_GAP] = run->gap;
    table[DPT_FORMAT_GAP] = run->formatGap;
    SetVector(DISKETTE_TABLE_VECTOR, FarPointer(table));
    own = true;
  }

  // A failed transfer or format asks whether the drive is there at all; a
  // failed set media type says nothing of that (DOSBox has no such service).
  const bool moves = regs.ah == FN_READ || regs.ah == FN_WRITE || regs.ah == FN_FORMAT;
  uint16_t ax = uint16_t(regs.ah << 8 | regs.al);
  uint16_t cx = uint16_t(regs.ch << 8 | regs.cl);
  uint16_t dx = uint16_t(regs.dh << 8 | regs.dl);
  // A near pointer is the offset in the one segment that DS and ES hold.
  uint16_t bx = uint16_t(uintptr_t(regs.esbx));
  bool carry;
  // Some BIOSes change more than they answer in; SI and DI are not trusted.
  // Set media type (18h) hands back the diskette parameter table in ES:DI,
  // on Bochs's BIOS among others: ES is kept around the call, since the
  // compiler's string instructions count on ES = DS.
  asm volatile("push %%es\n\t"
               "int $0x13\n\t"
               "pop %%es"
               : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "=@ccc"(carry)
               :
               : "memory", "esi", "edi");
  regs.ah = uint8_t(ax >> 8);
  regs.al = uint8_t(ax);
  regs.carry = carry;

  // Asked under the same table as the call it follows.
  const bool answers =
      !carry || !moves || regs.dl >= 2 || (asked & (1u << regs.dl)) || DriveAnswers(regs.dl);
  if (carry && moves && regs.dl < 2)
    asked = uint8_t(asked | 1u << regs.dl);
  if (own)
    SetVector(DISKETTE_TABLE_VECTOR, bios);
  if (!answers) {
    char line[] = "Drive A: does not answer\n";
    line[6] = char('A' + regs.dl);
    ConWrite(ERR_STREAM, line, sizeof(line) - 1);
  }
}

bool TPc16Bios::WatchDisk(uint8_t drive) {
  if (drive >= 2)
    return false;
  // AH comes back with the type whatever the carry flag, which some
  // BIOSes leave set.
  uint16_t ax = FN_DRIVE_TYPE << 8, bx = 0, cx = 0, dx = drive;
  asm volatile("push %%es\n\t"
               "int $0x13\n\t"
               "pop %%es"
               : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx)
               :
               : "memory", "cc", "esi", "edi");
  changed = uint8_t(changed & ~(1u << drive));
  return (ax >> 8) == TYPE_CHANGE_LINE;
}

TDiskSense TPc16Bios::SenseDisk(uint8_t drive) {
  const uint8_t bit = uint8_t(1u << drive);
  const uint8_t line = ChangeLine(drive);
  if (line == ST_OK)
    return changed & bit ? SENSE_CHANGED : SENSE_SAME;
  if (line != ST_CHANGED)
    return SENSE_UNKNOWN;
  changed = uint8_t(changed | bit);
  const uint8_t probed = Probe(drive);
  if (probed == ST_TIMEOUT)
    return SENSE_EMPTY;
  if (probed != ST_CHANGED && probed != ST_OK)
    return SENSE_CHANGED; // a disk, if one without that sector: a blank one
  return ChangeLine(drive) == ST_OK ? SENSE_CHANGED : SENSE_EMPTY;
}

uint8_t TPc16Bios::DriveType(uint8_t drive) {
  return DriveParameters(drive);
}
