// SPDX-License-Identifier: MIT
// -r: copies the whole disk into a new image file.
#include "core/formats.h"
#include "core/msg.h"
#include "core/settings.h"
#include "diskops/diskops.h"
#include "diskops/transfer.h"

namespace {

struct TReadState {
  TFloppyDisk* ReadDisk;
  PByte ReadBuffer;
  TImageFile* file;
  int sectors;
};

bool ReadStep(void* context, int track, int side) {
  TReadState& s = *static_cast<TReadState*>(context);
  if (s.ReadDisk->ReadSector(s.ReadBuffer, side, track, 1, s.sectors)) {
    TMsg(ERR_STREAM).Str("Error reading side ").Num(side).Str(", track ").Num(track).Nl();
    return false;
  }
  if (!s.file->WriteAll(s.ReadBuffer, unsigned(s.sectors) * SectorSize)) {
    FileError("Error while writing output file!\n");
    return false;
  }
  return true;
}

} // namespace

bool DoRead(const char* filename) {
  TImageFile file;
  if (!CreateImage(filename, file))
    return false;

  int16_t tracks, sectors;
  if (!GetParameter(nFormat, tracks, sectors)) {
    InternalError("DoRead", nFormat);
    return false;
  }

  TFloppyDisk ReadDisk{TFloppyDisk::TDrive(nDrive)};
  TTrackBuffer ReadBuffer(unsigned(sectors) * SectorSize);
  if (!ReadBuffer.Ok())
    return false;

  ProbeRead(ReadDisk, ReadBuffer.Data());
  TReadState state = {&ReadDisk, ReadBuffer.Data(), &file, sectors};
  // The close may bring the only report of a write that failed late.
  return WalkDisk(ACT_READ, tracks, ReadStep, &state) && file.Finish();
}
