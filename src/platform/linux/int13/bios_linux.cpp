// SPDX-License-Identifier: MIT
// The INT 13h dispatcher: the registers become a typed request, the request
// is checked once for every backend, and the backend is asked only for what
// the checks let through.
#include "platform/linux/int13/bios_linux.h"
#include "core/formats.h"
#include "platform/linux/int13/drive_backend.h"

namespace {

// 02h and 03h.
struct TTransfer {
  bool write;
  unsigned track; // CH, and bits 6 and 7 of CL as bits 8 and 9
  uint8_t head;   // DH
  uint8_t sector; // bits 0 to 5 of CL
  uint8_t count;  // AL
  PByte data;     // ES:BX
};

// 05h. CL is not part of the call.
struct TFormat {
  uint8_t track; // CH
  uint8_t head;  // DH
  uint8_t count; // AL: address fields, one per sector
  PCByte fields; // ES:BX
};

// 18h.
struct TSetMedia {
  unsigned tracks;  // CH + 1, with bits 6 and 7 of CL as bits 8 and 9 of CH
  unsigned sectors; // bits 0 to 5 of CL
};

unsigned Cylinder(const TRegs& regs) {
  return regs.ch | unsigned(regs.cl & 0xC0) << 2;
}

TTransfer DecodeTransfer(const TRegs& regs) {
  return TTransfer{regs.ah == FN_WRITE,     Cylinder(regs), regs.dh,
                   uint8_t(regs.cl & 0x3F), regs.al,        regs.esbx};
}

TFormat DecodeFormat(const TRegs& regs) {
  return TFormat{regs.ch, regs.dh, regs.al, regs.esbx};
}

TSetMedia DecodeSetMedia(const TRegs& regs) {
  return TSetMedia{Cylinder(regs) + 1, unsigned(regs.cl & 0x3F)};
}

// What is refused before the drive is asked anything.
uint8_t Check(const TTransfer& t) {
  if (t.count == 0 || t.data == nullptr)
    return ST_BAD_COMMAND;
  if (t.head > 1 || t.sector == 0) // no sector has such an address
    return ST_SECTOR_NOT_FOUND;
  return ST_OK;
}

uint8_t Check(const TFormat& f) {
  return f.count == 0 || f.fields == nullptr ? ST_BAD_COMMAND : ST_OK;
}

// The address fields of a whole track side of `f.count` sectors, read only
// once the count is known to be the track's.
bool FieldsFit(const TFormat& f) {
  uint32_t seen[256 / 32] = {}; // bit n: sector n has its field
  for (unsigned i = 0; i < f.count; i++) {
    TAddressField field;
    const PCByte at = f.fields + i * sizeof field;
    field.cylinder = at[0];
    field.side = at[1];
    field.sector = at[2];
    field.BytesPerSector = at[3];
    if (field.cylinder != f.track || field.side != f.head || field.BytesPerSector != SIZE_512 ||
        field.sector == 0 || field.sector > f.count)
      return false;
    uint32_t& word = seen[field.sector / 32];
    const uint32_t bit = uint32_t(1) << (field.sector % 32);
    if (word & bit)
      return false;
    word |= bit;
  }
  return true;
}

uint8_t Transfer(TDriveBackend& drive, const TTransfer& t) {
  TGeometry g;
  if (uint8_t status = drive.Geometry(g))
    return status;
  if (t.track >= g.tracks || t.head >= g.heads || t.sector > g.sectors)
    return ST_SECTOR_NOT_FOUND;
  // A run past the last sector of the track moves what lies on the track.
  const unsigned onTrack = g.sectors - t.sector + 1;
  const TRun run = {uint8_t(t.track), t.head, t.sector,
                    uint8_t(t.count < onTrack ? t.count : onTrack)};
  const uint8_t status = t.write ? drive.WriteRun(run, t.data) : drive.ReadRun(run, t.data);
  if (status != ST_OK)
    return status;
  return run.count == t.count ? ST_OK : ST_SECTOR_NOT_FOUND;
}

uint8_t Format(TDriveBackend& drive, const TFormat& f) {
  TGeometry g;
  if (uint8_t status = drive.FormatGeometry(f.count, g))
    return status;
  if (f.count != g.sectors || !FieldsFit(f))
    return ST_BAD_COMMAND;
  if (f.track >= g.tracks || f.head >= g.heads)
    return ST_SECTOR_NOT_FOUND;
  return drive.FormatSide(g, f.track, f.head);
}

TDriveBackend* BindFromEnvironment(int drive, void*) {
  return BindDrive(drive);
}

} // namespace

TLinuxBios::TLinuxBios() : TLinuxBios(BindFromEnvironment, nullptr) {}

TLinuxBios::TLinuxBios(TBinder aBinder, void* aContext)
    : binder(aBinder), context(aContext), drives{} {}

TLinuxBios::~TLinuxBios() {
  for (TDriveBackend* drive : drives)
    delete drive;
}

TDriveBackend& TLinuxBios::Drive(int drive) {
  if (drives[drive] == nullptr) {
    drives[drive] = binder(drive, context);
    if (format != nullptr)
      drives[drive]->UseFormat(*format);
  }
  return *drives[drive];
}

uint8_t TLinuxBios::Call(const TRegs& regs) {
  if (regs.dl >= DRIVE_COUNT)
    return ST_BAD_COMMAND;
  switch (regs.ah) {
  case FN_RESET:
    return Drive(regs.dl).Reset();
  case FN_READ:
  case FN_WRITE: {
    const TTransfer t = DecodeTransfer(regs);
    if (uint8_t status = Check(t))
      return status;
    return Transfer(Drive(regs.dl), t);
  }
  case FN_FORMAT: {
    const TFormat f = DecodeFormat(regs);
    if (uint8_t status = Check(f))
      return status;
    return Format(Drive(regs.dl), f);
  }
  case FN_SET_MEDIA: {
    const TSetMedia m = DecodeSetMedia(regs);
    const TFormatRow* format = FormatOfGeometry(int(m.tracks), int(m.sectors));
    if (format == nullptr) // a media type of none of the formats
      return ST_BAD_COMMAND;
    return Drive(regs.dl).SetGeometry(*format);
  }
  default:
    return ST_BAD_COMMAND;
  }
}

void TLinuxBios::Int13(TRegs& regs) {
  const uint8_t status = Call(regs);
  regs.ah = status;
  regs.carry = status != ST_OK;
}

bool TLinuxBios::DiskLayout(uint8_t drive, TDiskLayout& layout) {
  TGeometry g;
  if (drive >= DRIVE_COUNT || Drive(drive).Geometry(g) != ST_OK)
    return false;
  layout = TDiskLayout{uint16_t(g.tracks), uint8_t(g.heads), uint8_t(g.sectors),
                       Drive(drive).GeometryByTrackZero()};
  return true;
}

bool TLinuxBios::DriveFormats(uint8_t drive, TFormatList& list) {
  list.count = 0;
  if (drive >= DRIVE_COUNT)
    return false;
  for (int i = 0; i < AscendingCodes.count; i++) {
    const TFormatRow& format = *FormatOfCode(AscendingCodes.code[i]);
    switch (Drive(drive).CanFormat(format)) {
    case FORMATS_UNKNOWN:
      return false;
    case FORMATS_YES:
      list.row[list.count++] = &format;
      break;
    case FORMATS_NO:
      break;
    }
  }
  return true;
}

void TLinuxBios::UseFormat(const TFormatRow& aFormat) {
  format = &aFormat;
  for (TDriveBackend* drive : drives)
    if (drive != nullptr)
      drive->UseFormat(aFormat);
}

void TLinuxBios::DisksMayHaveChanged() {
  for (TDriveBackend* drive : drives)
    if (drive != nullptr)
      drive->DiskMayHaveChanged();
}

bool TLinuxBios::WatchDisk(uint8_t drive) {
  return drive < DRIVE_COUNT && Drive(drive).Watch();
}

TDiskSense TLinuxBios::SenseDisk(uint8_t drive) {
  return drive < DRIVE_COUNT ? Drive(drive).Sense() : SENSE_UNKNOWN;
}

uint8_t TLinuxBios::DriveType(uint8_t drive) {
  return drive < DRIVE_COUNT ? Drive(drive).DriveType() : uint8_t(DRIVE_UNKNOWN);
}
