// SPDX-License-Identifier: MIT
// -c: compares the disk with an image file, sector by sector.
#include "core/msg.h"
#include "diskops/diskops.h"
#include "diskops/grid.h"
#include "diskops/image.h"
#include "diskops/rescue.h"
#include "diskops/rescuemap.h"
#include "diskops/runs.h"
#include "diskops/transfer.h"
#include "diskops/walk.h"
#include <string.h>

namespace {

struct TVerifyState {
  TFloppyDisk* VerifyDisk;
  PByte VerifyBuffer;
  PByte DiskBuffer;
  TImageSource* file;
  const TFormatRow* format;
  const TRescueMap* map; // of a rescued image: its bad sectors are not compared
  unsigned skipped;
  TDiskGrid* grid;
  unsigned differing; // sectors
};

// One line when the sector differs between the buffers, which hold a track
// side each; true then.
bool CompareSector(int track, int sector, PCByte VerifyBuffer, PCByte DiskBuffer) {
  unsigned at = unsigned(sector - 1) * SectorSize;
  // memcmp stops at the first byte that differs, as a loop would.
  if (memcmp(VerifyBuffer + at, DiskBuffer + at, SectorSize) == 0)
    return false;
  TMsg(OUT_STREAM).Str("Track ").Num(track).Str(", sector ").Num(sector).Str(" is different!\n");
  return true;
}

TStep ReadError(TVerifyState& s, int track, int side) {
  TMsg(ERR_STREAM).Str("Error reading side ").Num(side).Str(", track ").Num(track).Nl();
  s.grid->Set(track, side, MARK_BAD);
  return STEP_FAIL;
}

// The sectors first .. first + count - 1 of a track side that was read.
void CompareRun(TVerifyState& s, int track, int first, int count) {
  for (int sector = first; sector < first + count; sector++)
    if (CompareSector(track, sector, s.VerifyBuffer, s.DiskBuffer))
      s.differing++;
}

// A track side of which the image lacks some sectors (never read by a
// rescue, or unavailable in an IMD file): the others are read in runs and
// compared, the missing ones skipped.
TStep CompareReadSectors(TVerifyState& s, int track, int side, const TSectorData* data) {
  auto read = [&](int n) { return data[n - 1] != DATA_ABSENT; };
  int next = 1; // the first sector not yet counted or compared
  bool ok = ForEachRun(s.format->sectors, read, [&](int first, int count) {
    s.skipped += unsigned(first - next);
    if (s.VerifyDisk->ReadSector(s.DiskBuffer + unsigned(first - 1) * SectorSize, side, track,
                                 first, count))
      return false;
    CompareRun(s, track, first, count);
    next = first + count;
    return true;
  });
  if (!ok)
    return ReadError(s, track, side);
  s.skipped += unsigned(s.format->sectors + 1 - next);
  s.grid->Set(track, side, MARK_BAD); // some sectors were not in the image
  return STEP_GO_ON;
}

TStep VerifyStep(void* context, int track, int side) {
  TVerifyState& s = *static_cast<TVerifyState*>(context);
  const TFormatRow& format = *s.format;
  // After a failed read a buffer holds data that was never read from this
  // track side, so no comparison is made then.
  TSectorData data[MaxSectors];
  if (!s.file->GetTrack(track, side, s.VerifyBuffer, data))
    return STEP_FAIL;
  if (RescueBuilt && s.map != nullptr) {
    unsigned base = SectorIndex(format, track, side, 1);
    for (int n = 0; n < format.sectors; n++)
      if (s.map->Get(base + unsigned(n)) != SECTOR_READ)
        data[n] = DATA_ABSENT;
  }
  for (int n = 0; n < format.sectors; n++)
    if (data[n] == DATA_ABSENT)
      return CompareReadSectors(s, track, side, data);
  if (s.VerifyDisk->ReadSector(s.DiskBuffer, side, track, 1, format.sectors))
    return ReadError(s, track, side);
  unsigned before = s.differing;
  CompareRun(s, track, 1, format.sectors);
  s.grid->Set(track, side, s.differing == before ? MARK_GOOD : MARK_BAD);
  return STEP_GO_ON;
}

} // namespace

void Compare(int track, int sectors, PCByte VerifyBuffer, PCByte DiskBuffer) {
  for (int sector = 1; sector <= sectors; sector++)
    CompareSector(track, sector, VerifyBuffer, DiskBuffer);
}

TOutcome DoVerify(const TDiskJob& job, const char* filename) {
  TImageSource file;
  TOutcome opened = file.Open(job, filename);
  if (opened != OUTCOME_DONE)
    return opened;

  const TFormatRow& format = *job.format;
  // After a rescue, the sectors its map marks unread hold no data of the
  // disk; a rescue without a map (it never began) marks none.
  TRescueMap map;
  bool mapped = false;
  if (RescueBuilt && job.bRescue) {
    if (!map.Allocate(DiskSectors(format)))
      return OUTCOME_FAILED;
    TOutcome loaded = LoadRescueMap(TMapName(filename).Str(), map, format.code, mapped);
    if (loaded != OUTCOME_DONE)
      return loaded == OUTCOME_ABORTED ? loaded : OUTCOME_FAILED;
  }

  TFloppyDisk VerifyDisk{job.drive};
  TTrackBuffer VerifyBuffer(TrackBytes(format));
  if (!VerifyBuffer.Ok())
    return OUTCOME_FAILED;
  TTrackBuffer DiskBuffer(TrackBytes(format));
  if (!DiskBuffer.Ok())
    return OUTCOME_FAILED;
  TOutcome checked = file.Check(VerifyBuffer.Data());
  if (checked != OUTCOME_DONE)
    return checked;

  ProbeRead(VerifyDisk, VerifyBuffer.Data());
  TDiskGrid grid(format);
  TVerifyState state = {&VerifyDisk,
                        VerifyBuffer.Data(),
                        DiskBuffer.Data(),
                        &file,
                        &format,
                        mapped ? &map : nullptr,
                        0,
                        &grid,
                        0};
  TWalkEnd end = WalkDisk(ACT_VERIFY, WALK_FORWARD, format, VerifyStep, &state);
  if (state.differing != 0 || (file.IsImd() && state.skipped != 0))
    grid.Draw();
  if (mapped)
    TMsg(OUT_STREAM).Str("Sectors skipped, unread in the map: ").Num(int32_t(state.skipped)).Nl();
  else if (file.IsImd() && state.skipped != 0)
    TMsg(OUT_STREAM)
        .Str("Sectors skipped, not in ")
        .Str(filename)
        .Str(": ")
        .Num(int32_t(state.skipped))
        .Nl();
  return OutcomeOf(end);
}
