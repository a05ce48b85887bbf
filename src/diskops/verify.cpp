// SPDX-License-Identifier: MIT
// -c: compares the disk with an image file, sector by sector.
#include "core/formats.h"
#include "core/msg.h"
#include "core/settings.h"
#include "diskops/diskops.h"
#include "diskops/transfer.h"
#include <string.h>

namespace {

struct TVerifyState {
  TFloppyDisk* VerifyDisk;
  PByte VerifyBuffer;
  PByte DiskBuffer;
  TImageFile* file;
  int sectors;
};

bool VerifyStep(void* context, int track, int side) {
  TVerifyState& s = *static_cast<TVerifyState*>(context);
  // After a failed read a buffer holds data that was never read from this
  // track side, so no comparison is made then.
  if (!s.file->ReadAll(s.VerifyBuffer, unsigned(s.sectors) * SectorSize)) {
    ErrText("Error while reading input file!\n");
    return false;
  }
  if (s.VerifyDisk->ReadSector(s.DiskBuffer, side, track, 1, s.sectors)) {
    TMsg(ERR_STREAM).Str("Error reading side ").Num(side).Str(", track ").Num(track).Nl();
    return false;
  }
  Compare(track, s.sectors, s.VerifyBuffer, s.DiskBuffer);
  return true;
}

} // namespace

void Compare(int track, int sectors, PCByte VerifyBuffer, PCByte DiskBuffer) {
  for (int sector = 1; sector <= sectors; sector++) {
    PCByte pVerify = VerifyBuffer + unsigned(sector - 1) * SectorSize;
    PCByte pDisk = DiskBuffer + unsigned(sector - 1) * SectorSize;
    // memcmp stops at the first byte that differs, as a loop would.
    if (memcmp(pVerify, pDisk, SectorSize) != 0)
      TMsg(OUT_STREAM)
          .Str("Track ")
          .Num(track)
          .Str(", sector ")
          .Num(sector)
          .Str(" is different!\n");
  }
}

bool DoVerify(const char* filename) {
  TImageFile file;
  if (!OpenImageForReading(filename, file))
    return false;

  int16_t tracks, sectors;
  if (!GetParameter(nFormat, tracks, sectors)) {
    InternalError("DoVerify", nFormat);
    return false;
  }

  TFloppyDisk VerifyDisk{TFloppyDisk::TDrive(nDrive)};
  TTrackBuffer VerifyBuffer(unsigned(sectors) * SectorSize);
  if (!VerifyBuffer.Ok())
    return false;
  TTrackBuffer DiskBuffer(unsigned(sectors) * SectorSize);
  if (!DiskBuffer.Ok())
    return false;

  ProbeRead(VerifyDisk, VerifyBuffer.Data());
  TVerifyState state = {&VerifyDisk, VerifyBuffer.Data(), DiskBuffer.Data(), &file, sectors};
  return WalkDisk(ACT_VERIFY, tracks, VerifyStep, &state);
}
