// SPDX-License-Identifier: MIT
// -r: copies the whole disk into a new image file.
#include "core/msg.h"
#include "diskops/diskops.h"
#include "diskops/image.h"
#include "diskops/rescue.h"
#include "diskops/transfer.h"
#include "diskops/walk.h"

namespace {

struct TReadState {
  TFloppyDisk* ReadDisk;
  PByte ReadBuffer;
  TImageSink* file;
  const TFormatRow* format;
  uint32_t sidesKept; // track sides read and put into the image
};

TStep ReadStep(void* context, int track, int side) {
  TReadState& s = *static_cast<TReadState*>(context);
  if (s.ReadDisk->ReadSector(s.ReadBuffer + s.file->Lead(), side, track, 1, s.format->sectors)) {
    TMsg(ERR_STREAM).Str("Error reading side ").Num(side).Str(", track ").Num(track).Nl();
    return STEP_FAIL;
  }
  if (!s.file->PutTrack(track, side, s.ReadBuffer))
    return STEP_FAIL;
  s.sidesKept++;
  return STEP_GO_ON;
}

} // namespace

TOutcome DoRead(const TDiskJob& job, const char* filename) {
  TImageSink file;
  TOutcome opened = file.Create(job, filename);
  if (opened != OUTCOME_DONE)
    return opened;

  TFloppyDisk ReadDisk{job.drive};
  TTrackBuffer ReadBuffer(file.BufferSize());
  if (!ReadBuffer.Ok())
    return OUTCOME_FAILED;
  // A map of a rescue beside the name described the image just emptied: a
  // later rescue must not take it for this one's.
  if (RescueBuilt && !DropRescueMap(filename, ReadBuffer.Data(), TrackBytes(*job.format)))
    return OUTCOME_FAILED;

  ProbeRead(ReadDisk, ReadBuffer.Data());
  TReadState state = {&ReadDisk, ReadBuffer.Data(), &file, job.format, 0};
  TWalkEnd end = WalkDisk(ACT_READ, WALK_FORWARD, *job.format, ReadStep, &state);
  // The close may bring the only report of a write that failed late.
  const bool closed = end != WALK_DONE || file.Finish();
  // An IMD file's length does not tell how many sectors it holds.
  if (job.tally != nullptr)
    *job.tally = {closed, 0, closed ? state.sidesKept * uint32_t(job.format->sectors) : 0};
  return closed ? OutcomeOf(end) : OUTCOME_FAILED;
}
