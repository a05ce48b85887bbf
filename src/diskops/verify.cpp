// SPDX-License-Identifier: MIT
// -c: compares the disk with an image file, sector by sector.
#include "core/formats.h"
#include "core/msg.h"
#include "core/settings.h"
#include "diskops/diskops.h"
#include "diskops/rescue.h"
#include "diskops/rescuemap.h"
#include "diskops/transfer.h"
#include <string.h>

namespace {

struct TVerifyState {
  TFloppyDisk* VerifyDisk;
  PByte VerifyBuffer;
  PByte DiskBuffer;
  TImageFile* file;
  int sectors;
  const TRescueMap* map; // of a rescued image: its bad sectors are not compared
  unsigned skipped;
};

// One line when the sector differs between the buffers, which hold a track
// side each.
void CompareSector(int track, int sector, PCByte VerifyBuffer, PCByte DiskBuffer) {
  unsigned at = unsigned(sector - 1) * SectorSize;
  // memcmp stops at the first byte that differs, as a loop would.
  if (memcmp(VerifyBuffer + at, DiskBuffer + at, SectorSize) != 0)
    TMsg(OUT_STREAM).Str("Track ").Num(track).Str(", sector ").Num(sector).Str(" is different!\n");
}

bool ReadError(int track, int side) {
  TMsg(ERR_STREAM).Str("Error reading side ").Num(side).Str(", track ").Num(track).Nl();
  return false;
}

// A track side of a rescued image with sectors that were never read: the
// others are read in runs and compared, the unread ones skipped.
bool CompareReadSectors(TVerifyState& s, int track, int side, unsigned base) {
  for (int n = 1; n <= s.sectors;) {
    if (s.map->Get(base + unsigned(n - 1)) != SECTOR_READ) {
      s.skipped++;
      n++;
      continue;
    }
    int first = n;
    while (n <= s.sectors && s.map->Get(base + unsigned(n - 1)) == SECTOR_READ)
      n++;
    if (s.VerifyDisk->ReadSector(s.DiskBuffer + unsigned(first - 1) * SectorSize, side, track,
                                 first, n - first))
      return ReadError(track, side);
    for (int sector = first; sector < n; sector++)
      CompareSector(track, sector, s.VerifyBuffer, s.DiskBuffer);
  }
  return true;
}

bool VerifyStep(void* context, int track, int side) {
  TVerifyState& s = *static_cast<TVerifyState*>(context);
  // After a failed read a buffer holds data that was never read from this
  // track side, so no comparison is made then.
  if (!s.file->ReadAll(s.VerifyBuffer, unsigned(s.sectors) * SectorSize)) {
    FileError("Error while reading input file!\n");
    return false;
  }
  if (s.map != nullptr) {
    unsigned base = unsigned(track * Sides + side) * unsigned(s.sectors);
    for (int n = 0; n < s.sectors; n++)
      if (s.map->Get(base + unsigned(n)) != SECTOR_READ)
        return CompareReadSectors(s, track, side, base);
  }
  if (s.VerifyDisk->ReadSector(s.DiskBuffer, side, track, 1, s.sectors))
    return ReadError(track, side);
  Compare(track, s.sectors, s.VerifyBuffer, s.DiskBuffer);
  return true;
}

} // namespace

void Compare(int track, int sectors, PCByte VerifyBuffer, PCByte DiskBuffer) {
  for (int sector = 1; sector <= sectors; sector++)
    CompareSector(track, sector, VerifyBuffer, DiskBuffer);
}

bool DoVerify(const char* filename) {
  if (RescueBuilt && bRescue && bImageRefused)
    return false; // the rescue has said why, once is enough
  TImageFile file;
  if (!OpenImageForReading(filename, file))
    return false;

  int16_t tracks, sectors;
  if (!GetParameter(nFormat, tracks, sectors)) {
    InternalError("DoVerify", nFormat);
    return false;
  }

  // After a rescue, the sectors its map marks unread hold no data of the
  // disk; a rescue without a map (it never began) marks none.
  TRescueMap map;
  bool mapped = false;
  if (RescueBuilt && bRescue &&
      (!map.Allocate(unsigned(tracks) * Sides * unsigned(sectors)) ||
       !LoadRescueMap(TMapName(filename).Str(), map, mapped)))
    return false;

  TFloppyDisk VerifyDisk{TFloppyDisk::TDrive(nDrive)};
  TTrackBuffer VerifyBuffer(unsigned(sectors) * SectorSize);
  if (!VerifyBuffer.Ok())
    return false;
  TTrackBuffer DiskBuffer(unsigned(sectors) * SectorSize);
  if (!DiskBuffer.Ok())
    return false;

  ProbeRead(VerifyDisk, VerifyBuffer.Data());
  TVerifyState state = {&VerifyDisk,
                        VerifyBuffer.Data(),
                        DiskBuffer.Data(),
                        &file,
                        sectors,
                        mapped ? &map : nullptr,
                        0};
  bool RetCode = WalkDisk(ACT_VERIFY, tracks, VerifyStep, &state);
  if (mapped)
    TMsg(OUT_STREAM).Str("Sectors skipped, unread in the map: ").Num(int32_t(state.skipped)).Nl();
  return RetCode;
}
