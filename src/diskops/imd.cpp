// SPDX-License-Identifier: MIT
#include "diskops/imd.h"
#include "core/msg.h"
#include "platform/bios.h"
#include "platform/clock.h"
#include <string.h>

#ifndef VARNOK_VERSION
#define VARNOK_VERSION "unknown"
#endif

namespace {

constexpr byte EndOfComment = 0x1A;
constexpr byte SizeCode512 = 2;
constexpr byte CylinderMap = 0x80; // flags in the head byte: maps follow the numbering map
constexpr byte HeadMap = 0x40;

// The sector record kinds: data records are odd, their compressed forms
// even; 3 and up carry a deleted mark, 5 and up a data error.
enum : byte {
  REC_UNAVAILABLE = 0,
  REC_NORMAL = 1,
  REC_COMPRESSED = 2,
  REC_DELETED = 3,
  REC_ERROR = 5,
  REC_LAST = 8
};

bool ToFile(int channel, const char* text, unsigned length) {
  return Files().Write(TFileHandle(channel), reinterpret_cast<PCByte>(text), length);
}

TText& TwoDigits(TText& t, unsigned value) {
  return t.Chr(char('0' + value / 10 % 10)).Chr(char('0' + value % 10));
}

bool AllAlike(PCByte sector) {
  for (unsigned i = 1; i < SectorSize; i++)
    if (sector[i] != sector[0])
      return false;
  return true;
}

} // namespace

int ImdMode(unsigned rate, uint8_t driveType) {
  if (rate == 250 && driveType == DRIVE_1200K)
    rate = 300;
  switch (rate) {
  case 500:
    return 3;
  case 300:
    return 4;
  case 250:
    return 5;
  default:
    return -1;
  }
}

bool ImdWriteHeader(TImageFile& file, const char* comment, const TDiskJob& job) {
  TDateTime now;
  ClockNow(now);
  TText t(ToFile, int(file.Handle()));
  t.Str("IMD Varnok " VARNOK_VERSION ": ");
  TwoDigits(t, now.day).Chr('/');
  TwoDigits(t, now.month).Chr('/').Num(now.year).Chr(' ');
  TwoDigits(t, now.hour).Chr(':');
  TwoDigits(t, now.minute).Chr(':');
  TwoDigits(t, now.second).Str("\r\n");
  if (comment != nullptr)
    t.Str(comment);
  else
    t.Str("Varnok " VARNOK_VERSION ", ")
        .Num(job.format->code)
        .Str(" KB disk, drive ")
        .Chr(char('A' + job.drive))
        .Chr(':');
  t.Str("\r\n").Chr(char(EndOfComment));
  if (t.Send())
    return true;
  FileError("Error while writing output file!\n");
  return false;
}

unsigned ImdBuildTrack(PByte buffer, uint8_t mode, int track, int side, int sectors,
                       const TSectorData* data) {
  // Each record is at most one byte longer than its sector, and the lead
  // leaves one byte per sector more than the head and map take: the record
  // never overtakes the sector data it is built from.
  PByte out = buffer;
  *out++ = mode;
  *out++ = byte(track);
  *out++ = byte(side);
  *out++ = byte(sectors);
  *out++ = SizeCode512;
  for (int n = 1; n <= sectors; n++)
    *out++ = byte(n);
  PCByte in = buffer + ImdLead(sectors);
  for (int n = 0; n < sectors; n++, in += SectorSize) {
    const TSectorData state = data != nullptr ? data[n] : DATA_NORMAL;
    if (state == DATA_ABSENT) {
      *out++ = REC_UNAVAILABLE;
      continue;
    }
    const byte kind = state == DATA_CRC       ? REC_ERROR
                      : state == DATA_DELETED ? REC_DELETED
                                              : REC_NORMAL;
    if (AllAlike(in)) {
      byte value = in[0];
      *out++ = byte(kind + 1); // the compressed form
      *out++ = value;
    } else {
      *out++ = kind;
      memmove(out, in, SectorSize);
      out += SectorSize;
    }
  }
  return unsigned(out - buffer);
}

bool TImdReader::Take(PByte buffer, unsigned length) {
  position += length;
  return file->ReadAll(buffer, length);
}

void TImdReader::Refuse(int track, int side, const char* why, int number) {
  TMsg m(ERR_STREAM);
  m.Str("Track ").Num(track).Str(", side ").Num(side).Str(" of ").Str(name).Str(" ").Str(why);
  if (number >= 0)
    m.Num(number);
  m.Nl();
}

TImdReader::TParse TImdReader::ParseTrack(PByte buffer, TSectorData* data, int& track, int& side) {
  byte head[5];
  if (Files().Read(file->Handle(), head, 1) != 1)
    return Files().Interrupted() ? PARSE_FAILED : PARSE_END;
  position++;
  reason = "ends early";
  reasonNumber = -1;
  track = -1;
  side = -1;
  if (!Take(head + 1, 4))
    return PARSE_BAD;
  track = head[1];
  side = head[2] & 0x0F;
  const int count = head[3];
  const TFormatRow& row = *format;
  if (head[0] < 3 || head[0] > 5) {
    reason = "has a mode that is no PC's MFM: ";
    reasonNumber = head[0];
    return PARSE_BAD;
  }
  if (track >= row.tracks || side >= row.sides || (head[2] & 0x30) != 0) {
    reason = "lies outside the format";
    return PARSE_BAD;
  }
  if (head[4] != SizeCode512) {
    reason = "has sectors of another size than 512 bytes";
    return PARSE_BAD;
  }
  if (count > row.sectors) {
    reason = "has more sectors than the format: ";
    reasonNumber = count;
    return PARSE_BAD;
  }
  byte numbers[MaxSectors];
  byte map[MaxSectors];
  if (!Take(numbers, unsigned(count)))
    return PARSE_BAD;
  for (int which = 0; which < 2; which++) {
    const byte flag = which == 0 ? CylinderMap : HeadMap;
    if ((head[2] & flag) == 0)
      continue;
    if (!Take(map, unsigned(count)))
      return PARSE_BAD;
    for (int i = 0; i < count; i++) {
      if (map[i] != (which == 0 ? track : side)) {
        reason = "has a cylinder or head map that differs from its place";
        return PARSE_BAD;
      }
    }
  }
  for (int n = 0; n < row.sectors; n++)
    data[n] = DATA_ABSENT;
  for (int i = 0; i < count; i++) {
    const int number = numbers[i];
    if (number > highest)
      highest = number;
    if (number < 1 || number > row.sectors || data[number - 1] != DATA_ABSENT) {
      reason = number < 1 || number > row.sectors ? "has a sector number outside the format: "
                                                  : "has twice the sector ";
      reasonNumber = number;
      return PARSE_BAD;
    }
    byte kind;
    if (!Take(&kind, 1))
      return PARSE_BAD;
    if (kind > REC_LAST) {
      reason = "has a sector record of unknown kind ";
      reasonNumber = kind;
      return PARSE_BAD;
    }
    if (kind == REC_UNAVAILABLE) {
      // Another record of the same number may still follow.
      continue;
    }
    PByte sector = buffer + unsigned(number - 1) * SectorSize;
    if (kind % 2 == 0) {
      if (!Take(sector, 1))
        return PARSE_BAD;
      memset(sector + 1, sector[0], SectorSize - 1);
    } else if (!Take(sector, SectorSize)) {
      return PARSE_BAD;
    }
    data[number - 1] = kind >= 5 ? DATA_CRC : kind >= 3 ? DATA_DELETED : DATA_NORMAL;
    if (data[number - 1] == DATA_DELETED)
      deleted = true;
  }
  return PARSE_OK;
}

TOutcome TImdReader::Open(TImageFile& image, const char* filename, const TFormatRow& row,
                          PByte scratch) {
  file = &image;
  name = filename;
  format = &row;
  position = 0;
  deleted = false;
  const unsigned sides = DiskSides(row);
  if (!index.Allocate(sides * 4, "Not enough memory for the IMD index!"))
    return OUTCOME_FAILED;
  memset(index.Data(), 0, sides * 4);

  byte c[4];
  bool imd = Take(c, 4) && memcmp(c, "IMD ", 4) == 0;
  while (imd && c[0] != EndOfComment)
    imd = Take(c, 1);
  if (!imd) {
    if (FileInterrupted())
      return OUTCOME_ABORTED;
    TMsg(ERR_STREAM).Str(filename).Str(" is no IMD file").Nl();
    return OUTCOME_REFUSED;
  }

  TSectorData data[MaxSectors];
  int tracks = 0;
  highest = 0;
  for (;;) {
    const uint32_t at = position;
    int track, side;
    TParse parsed = ParseTrack(scratch, data, track, side);
    if (parsed == PARSE_END)
      break;
    if (parsed == PARSE_FAILED)
      return FileInterrupted() ? OUTCOME_ABORTED : OUTCOME_FAILED;
    if (parsed == PARSE_OK) {
      PByte slot = index.Data() + 4 * unsigned(track * row.sides + side);
      if (slot[0] | slot[1] | slot[2] | slot[3]) {
        reason = "comes twice";
        reasonNumber = -1;
        parsed = PARSE_BAD;
      } else {
        const uint32_t mark = at + 1;
        for (int i = 0; i < 4; i++)
          slot[i] = byte(mark >> (8 * i));
      }
    }
    if (parsed == PARSE_BAD) {
      if (FileInterrupted())
        return OUTCOME_ABORTED;
      if (track < 0) {
        TMsg(ERR_STREAM).Str("A track record of ").Str(filename).Str(" ends early").Nl();
      } else {
        Refuse(track, side, reason, reasonNumber);
      }
      return OUTCOME_REFUSED;
    }
    if (track + 1 > tracks)
      tracks = track + 1;
  }
  // A disk of another format of the family would fit inside a larger one:
  // its last track and its last sector number tell it apart.
  if (tracks != row.tracks || highest != row.sectors) {
    TMsg(ERR_STREAM)
        .Str(filename)
        .Str(" holds ")
        .Num(tracks)
        .Str(" tracks of ")
        .Num(highest)
        .Str(" sectors, not a disk of ")
        .Num(row.code)
        .Str(" KB")
        .Nl();
    return OUTCOME_REFUSED;
  }
  return OUTCOME_DONE;
}

bool TImdReader::GetTrack(int track, int side, PByte buffer, TSectorData* data) {
  PCByte slot = index.Data() + 4 * unsigned(track * format->sides + side);
  uint32_t mark = 0;
  for (int i = 3; i >= 0; i--)
    mark = mark << 8 | slot[i];
  if (mark == 0) {
    for (int n = 0; n < format->sectors; n++)
      data[n] = DATA_ABSENT;
    return true;
  }
  int atTrack, atSide;
  position = mark - 1;
  if (Files().Seek(file->Handle(), position) &&
      ParseTrack(buffer, data, atTrack, atSide) == PARSE_OK)
    return true;
  FileError("Error while reading input file!\n");
  return false;
}
