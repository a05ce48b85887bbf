// SPDX-License-Identifier: MIT
// -w: writes an image file onto the disk, track side by track side.
#include "core/bootsector.h"
#include "core/msg.h"
#include "diskops/bootblock.h"
#include "diskops/diskops.h"
#include "diskops/format.h"
#include "diskops/grid.h"
#include "diskops/image.h"
#include "diskops/runs.h"
#include "diskops/transfer.h"
#include "diskops/walk.h"

namespace {

struct TWriteState {
  TDiskJob* job;
  TFloppyDisk* WriteDisk;
  PByte WriteBuffer;
  TImageSource* file;
  TFormatWork* work; // with -F
  bool missing;      // a sector that the image lacks was left as it was
  TDiskGrid* grid;
};

// The boot sector of the image as it goes onto the disk, changed in the
// buffer only: the image file is never written.
void ChangeBootSector(TDiskJob& job, PByte WriteBuffer) {
  if (job.bVSN && !job.bBootSector && WriteBuffer[BS_EXTSIG] != EXTENDED_BOOT_SIGNATURE) {
    // Without the extended signature the serial number field may hold
    // anything (boot code, say), so it is left alone for this whole run.
    ErrLine("Um die Volume serial no. zu setzen, mu\xC3\x9F ich den Bootsektor neu schreiben!");
    job.bVSN = false;
  }
  if (job.bBootSector) {
    // The image keeps its own parameter block, bytes 11 to 25. The
    // template's heads are those of a double-sided disk: a single-sided
    // format's disk says it has one.
    PCByte pR = BootBlock;
    PByte pW = WriteBuffer;
    for (unsigned i = 0; i < SectorSize; i++, pR++, pW++) {
      if (i < BS_BPB || i >= BS_BPB_END)
        *pW = *pR;
    }
    if (job.format->sides == 1)
      PutWord(WriteBuffer, BS_HEADS, 1);
  }
  if (job.bVSN)
    PutSerial(WriteBuffer, job.lVSN);
}

TStep WriteStep(void* context, int track, int side) {
  TWriteState& s = *static_cast<TWriteState*>(context);
  const TFormatRow& format = *s.job->format;
  if (s.work != nullptr && !DoFormatOneTrack(s.WriteDisk, *s.work, track, side))
    return STEP_FAIL;
  TSectorData data[MaxSectors];
  if (!s.file->GetTrack(track, side, s.WriteBuffer, data))
    return STEP_FAIL;
  if (track == 0 && side == 0 && data[0] != DATA_ABSENT)
    ChangeBootSector(*s.job, s.WriteBuffer);
  // Only the sectors the image holds are written, in runs; the others stay
  // as the disk has them.
  auto held = [&](int n) { return data[n - 1] != DATA_ABSENT; };
  bool ok = ForEachRun(format.sectors, held, [&](int first, int count) {
    return !s.WriteDisk->WriteSector(s.WriteBuffer + unsigned(first - 1) * SectorSize, side, track,
                                     first, count);
  });
  if (!ok) {
    TMsg(ERR_STREAM).Str("Error writing side ").Num(side).Str(", track ").Num(track).Nl();
    s.grid->Set(track, side, MARK_BAD);
    return STEP_FAIL;
  }
  s.grid->Set(track, side, MARK_GOOD);
  for (int n = 1; n <= format.sectors; n++) {
    if (!held(n)) {
      TMsg(ERR_STREAM)
          .Str("Track ")
          .Num(track)
          .Str(", side ")
          .Num(side)
          .Str(", sector ")
          .Num(n)
          .Str(" is not in ")
          .Str(s.file->Name())
          .Nl();
      s.missing = true;
      s.grid->Set(track, side, MARK_BAD);
    }
  }
  return STEP_GO_ON;
}

} // namespace

TOutcome DoWrite(TDiskJob& job, const char* filename) {
  TImageSource file;
  // The disk written from itself would read back track sides that were just
  // formatted, or a boot sector just changed: the disk would be lost.
  TOutcome opened = file.Open(job, filename, job.drive);
  if (opened != OUTCOME_DONE)
    return opened;

  const TFormatRow& format = *job.format;
  TFloppyDisk WriteDisk{job.drive};
  TTrackBuffer WriteBuffer(TrackBytes(format));
  if (!WriteBuffer.Ok())
    return OUTCOME_FAILED;
  TOutcome checked = file.Check(WriteBuffer.Data());
  if (checked != OUTCOME_DONE)
    return checked;
  if (file.HasDeleted())
    TMsg(ERR_STREAM).Str(filename).Str(" holds deleted-data sectors: written as normal data").Nl();
  TFormatWork work(format, true);
  if (job.bFormat && !work.Prepare())
    return OUTCOME_FAILED;

  if (job.bFormat) {
    TOutcome media = SetMediaForFormat(WriteDisk, job);
    if (media != OUTCOME_DONE)
      return media;
  } else {
    ProbeRead(WriteDisk, WriteBuffer.Data());
    TOutcome fits = CheckDiskFormat(job);
    if (fits != OUTCOME_DONE)
      return fits;
  }
  TDiskGrid grid(format);
  TWriteState state = {&job,  &WriteDisk, WriteBuffer.Data(), &file, job.bFormat ? &work : nullptr,
                       false, &grid};
  TWalkEnd end = WalkDisk(ACT_WRITE, WALK_FORWARD, format, WriteStep, &state);
  if (state.missing)
    grid.Draw();
  return end == WALK_DONE && state.missing ? OUTCOME_FAILED : OutcomeOf(end);
}
