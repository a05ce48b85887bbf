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

uint8_t TPc16Bios::DriveType(uint8_t drive) {
  return DriveParameters(drive);
}
