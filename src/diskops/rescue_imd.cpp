// SPDX-License-Identifier: MIT
// A rescue pass into an IMD file, which is its own map: a sector that was
// never read is unavailable in it, one whose read failed its CRC on a BIOS
// that hands over such data holds those bytes as "data with error", and a
// later pass reads again only these two kinds.
//
// IMD records have no fixed place, so the file is never changed where it
// lies: each pass writes a new one beside it (NAME.tmp), track side by track
// side in the order of the walk, each record of the old file merged with
// what the pass has read of it. However the pass ends (the walk done, ESC,
// Ctrl-C, a drive that stopped answering), the track sides it did not reach
// follow as they were, and the new file is flushed and renamed over the
// old one. A crash at any moment leaves the old file whole.
#include "core/msg.h"
#include "diskops/diskops.h"
#include "diskops/image.h"
#include "diskops/rescue.h"
#include "diskops/rescuepass.h"
#include "diskops/retry.h"
#include "diskops/runs.h"
#include "diskops/transfer.h"
#include "diskops/walk.h"
#include <string.h>

namespace {

constexpr byte EndOfComment = 0x1A;

struct TImdPass {
  const TDiskJob* job;
  const TFormatRow* format;
  TImdReader* reader; // of the file of the last pass; null on a first pass
  TImageFile* out;    // the new file
  const char* outName;
  const char* filename;
  TRescueMap* map;
  TFloppyDisk* disk;
  PByte record; // ImdBufferSize: a track side's record, built in place
  PByte read;   // TrackBytes: what the ladder reads
  uint8_t mode;
  unsigned emitted; // track sides in the new file so far
  bool outFailed;   // a write of the new file failed: the old one stands
  TRescueCounts counts;
  TDiskGrid* grid = nullptr;
};

PByte SideBytes(const TImdPass& p) {
  return p.record + ImdLead(p.format->sectors);
}

unsigned SideBase(const TImdPass& p, int track, int side) {
  return SectorIndex(*p.format, track, side, 1);
}

// The track side as the last pass left it, into the record buffer: every
// sector unavailable on a first pass.
bool OldSide(TImdPass& p, int track, int side, TSectorData* data) {
  if (p.reader != nullptr)
    return p.reader->GetTrack(track, side, SideBytes(p), data);
  for (int n = 0; n < p.format->sectors; n++)
    data[n] = DATA_ABSENT;
  return true;
}

bool PutSide(TImdPass& p, int track, int side, const TSectorData* data) {
  const unsigned length = ImdBuildTrack(p.record, p.mode, track, side, p.format->sectors, data);
  p.emitted++;
  if (p.out->WriteAll(p.record, length))
    return true;
  FileError("Error while writing output file!\n");
  p.outFailed = true;
  return false;
}

// What the ladder made of the track side, into its record and the map.
void Merge(TImdPass& p, unsigned base, const TSideOutcome& outcome, TSectorData* data) {
  for (int n = 1; n <= p.format->sectors; n++) {
    const TSectorState s = outcome.state[n - 1];
    if (s == SECTOR_UNTRIED)
      continue;
    const unsigned at = unsigned(n - 1) * SectorSize;
    if (s == SECTOR_READ || outcome.crcData[n - 1]) {
      memcpy(SideBytes(p) + at, p.read + at, SectorSize);
      data[n - 1] = s == SECTOR_READ ? DATA_NORMAL : DATA_CRC;
    }
    p.map->Set(base + unsigned(n - 1), s);
    if (s == SECTOR_READ) {
      p.counts.read++;
      p.counts.recovered += outcome.retried[n - 1];
    }
  }
  p.counts.unformatted += outcome.unformatted;
}

// One track side: the sectors the last pass did not read whole go through
// the ladder, then the side goes into the new file.
TStep RescueSide(void* context, int track, int side) {
  TImdPass& p = *static_cast<TImdPass*>(context);
  const int sectors = p.format->sectors;
  const unsigned base = SideBase(p, track, side);
  TSectorData data[MaxSectors];
  if (!OldSide(p, track, side, data))
    return STEP_FAIL;
  TSideOutcome outcome;
  for (int n = 0; n < sectors; n++) {
    outcome.state[n] = SECTOR_UNTRIED;
    outcome.retried[n] = outcome.crcData[n] = false;
  }
  outcome.stopped = outcome.notReady = outcome.unformatted = false;
  ForEachRun(
      sectors, [&](int n) { return p.map->Get(base + unsigned(n - 1)) != SECTOR_READ; },
      [&](int first, int count) {
        ReadWithRetries(*p.disk, p.read, track, side, first, count, count == sectors, outcome);
        return !outcome.stopped && !outcome.notReady;
      });
  Merge(p, base, outcome, data);
  p.grid->Set(track, side, RescueMark(*p.map, base, sectors, outcome.retried));
  if (!PutSide(p, track, side, data))
    return STEP_FAIL;
  if (outcome.notReady) {
    // No disk to rescue, or none any more: as -r says it.
    TMsg(ERR_STREAM).Str("Error reading side ").Num(side).Str(", track ").Num(track).Nl();
    return STEP_FAIL;
  }
  return outcome.stopped ? STEP_STOP : STEP_GO_ON;
}

// The sector states of the last pass's file: read where it holds data that
// no error marks, bad where a read failed its CRC, untried where it holds
// nothing.
bool LoadStates(TImdPass& p) {
  TSectorData data[MaxSectors];
  for (int t = 0; t < p.format->tracks; t++)
    for (int s = 0; s < p.format->sides; s++) {
      if (!p.reader->GetTrack(t, s, SideBytes(p), data))
        return false;
      for (int n = 0; n < p.format->sectors; n++)
        p.map->Set(SideBase(p, t, s) + unsigned(n), data[n] == DATA_ABSENT ? SECTOR_UNTRIED
                                                    : data[n] == DATA_CRC  ? SECTOR_BAD
                                                                           : SECTOR_READ);
    }
  return true;
}

// The header of the new file: that of the last pass's file, its comment and
// date kept, unless the run gives a comment of its own.
bool PutHeader(TImdPass& p, TImageFile& old) {
  if (p.reader == nullptr || p.job->comment != nullptr)
    return ImdWriteHeader(*p.out, p.job->comment, *p.job);
  if (!Files().Seek(old.Handle(), 0)) {
    FileError("Error while reading input file!\n");
    return false;
  }
  for (bool ended = false; !ended;) {
    const unsigned got = Files().Read(old.Handle(), p.record, SectorSize);
    unsigned length = 0;
    while (length < got && !ended)
      ended = p.record[length++] == EndOfComment;
    if (got == 0) { // the end mark the reader found is gone: the file changed since
      FileError("Error while reading input file!\n");
      return false;
    }
    if (!p.out->WriteAll(p.record, length)) {
      FileError("Error while writing output file!\n");
      return false;
    }
  }
  return true;
}

// The end of the pass, however it came: the track sides it did not reach
// as they were, then the new file on the medium and in the old one's place.
// On a failure the new file goes and the old one stands.
bool EndPass(TImdPass& p, TImageFile& old) {
  const unsigned sides = DiskSides(*p.format);
  TSectorData data[MaxSectors];
  while (!p.outFailed && p.emitted < sides) {
    const int track = int(p.emitted / unsigned(p.format->sides));
    const int side = int(p.emitted % unsigned(p.format->sides));
    if (!OldSide(p, track, side, data)) {
      p.outFailed = true;
      break;
    }
    PutSide(p, track, side, data);
  }
  // Where DOS shares files (DR DOS, SHARE), an open file is neither
  // renamed nor deleted: the old one is closed before it is put aside.
  if (p.reader != nullptr)
    old.Finish();
  bool ok = !p.outFailed;
  if (ok && !Files().Flush(p.out->Handle())) {
    FileError("Error while writing output file!\n");
    ok = false;
  }
  if (!p.out->Finish())
    ok = false;
  if (ok && !Files().Rename(p.outName, p.filename)) {
    TMsg(ERR_STREAM)
        .Str("Cannot rename ")
        .Str(p.outName)
        .Str(" to ")
        .Str(p.filename)
        .Str(": ")
        .Str(Files().LastError())
        .Nl();
    ok = false;
  }
  if (!ok)
    Files().Remove(p.outName); // cut short: worth nothing beside the old file
  return ok;
}

TOutcome OpenOld(const TDiskJob& job, const char* filename, TImageFile& old, bool& present) {
  present = false;
  TFileHandle handle;
  const char* reason;
  // Where a rename cannot replace (DOS), a crash within one leaves the old
  // file aside, and OpenRenamed finds it there.
  switch (Files().OpenRenamed(filename, handle)) {
  case OPEN_OK:
    old.Take(handle);
    present = true;
    reason = Files().DiskOf(handle, job.drive);
    if (reason == nullptr)
      return OUTCOME_DONE;
    break;
  case OPEN_MISSING:
    return OUTCOME_DONE;
  default:
    if (FileInterrupted())
      return OUTCOME_ABORTED;
    reason = Files().LastError();
    break;
  }
  TMsg(ERR_STREAM).Str("Cannot open ").Str(filename).Str(": ").Str(reason).Nl();
  return OUTCOME_REFUSED;
}

} // namespace

TOutcome DoImdRescue(const TDiskJob& job, const char* filename) {
  const TFormatRow& format = *job.format;
  if (ImdModeOf(job, false) < 0)
    return OUTCOME_REFUSED;
  TMapName outName(filename, NAME_NEW_IMAGE);
  if (outName.Str() == nullptr)
    return OUTCOME_FAILED;
  TRescueMap map;
  if (!map.Allocate(DiskSectors(format)))
    return OUTCOME_FAILED;
  TTrackBuffer record(ImdBufferSize(format)), read(TrackBytes(format));
  if (!record.Ok() || !read.Ok())
    return OUTCOME_FAILED;

  TImageFile old, out;
  TImdReader reader;
  TImdPass p = {&job,     &format, nullptr, &out,           outName.Str(),
                filename, &map,    nullptr, record.Data(),  read.Data(),
                0,        0,       false,   TRescueCounts()};
  bool later;
  TOutcome opened = OpenOld(job, filename, old, later);
  if (opened != OUTCOME_DONE)
    return opened;
  if (later) {
    TOutcome checked = reader.Open(old, filename, format, record.Data() + ImdLead(format.sectors));
    if (checked != OUTCOME_DONE)
      return checked;
    p.reader = &reader;
    if (!LoadStates(p))
      return FileInterrupted() ? OUTCOME_ABORTED : OUTCOME_FAILED;
  }
  const uint32_t before = map.Counted(SECTOR_READ);
  TFileHandle handle;
  if (Files().CreateOrEmpty(p.outName, handle) != OPEN_OK) {
    if (FileInterrupted())
      return OUTCOME_ABORTED;
    TMsg(ERR_STREAM).Str("Cannot create ").Str(p.outName).Str(": ").Str(Files().LastError()).Nl();
    return OUTCOME_FAILED;
  }
  out.Take(handle);
  if (!PutHeader(p, old)) {
    out.Finish();
    Files().Remove(p.outName);
    return OUTCOME_FAILED;
  }

  TFloppyDisk disk{job.drive};
  p.disk = &disk;
  ProbeRead(disk, read.Data());
  p.mode = uint8_t(ImdModeOf(job, true));
  TDiskGrid grid(format);
  MarkReadSides(grid, map, format);
  p.grid = &grid;
  TWalkEnd end = WalkDisk(ACT_READ, WALK_FORWARD, format, RescueSide, &p);
  const bool replaced = EndPass(p, old);
  bool ok = replaced && end != WALK_FAILED;
  if (job.tally != nullptr)
    *job.tally = {replaced || later, before, replaced ? map.Counted(SECTOR_READ) : before};
  ReportRescue(map, format, p.counts);
  grid.Draw();
  if (end == WALK_STOPPED)
    return OUTCOME_ABORTED;
  return OutcomeOf(ok && end == WALK_DONE && map.Counted(SECTOR_READ) == map.Count());
}
