// SPDX-License-Identifier: MIT
// -F and -C: formats or clears track sides.
#include "diskops/format.h"
#include "core/msg.h"
#include "diskops/diskops.h"
#include "diskops/walk.h"

namespace {

constexpr byte FILL_BYTE = 0xF6; // what a freshly formatted sector holds

unsigned WorkBytes(const TFormatRow& format, bool ReallyFormat) {
  return ReallyFormat ? unsigned(format.sectors) * sizeof(TFloppyDisk::TFormBuffer)
                      : TrackBytes(format);
}

// "Error formatting track 5, side 1." and its clearing twin.
void TrackError(const char* what, int track, int head) {
  TMsg(ERR_STREAM)
      .Str("Error ")
      .Str(what)
      .Str(" track ")
      .Num(track)
      .Str(", side ")
      .Num(head)
      .Str(".")
      .Nl();
}

// The address fields of one track side in the order of the sectors on the
// track: with an interleave of k, sector numbers follow every k-th slot;
// the skew moves sector 1 on by that many slots from one track side to the
// next.
bool FormatTrack(TFloppyDisk* FormatDisk, TFormatWork& work, int track, int head, bool report) {
  const TFormatRow& format = work.Format();
  const unsigned sectors = unsigned(format.sectors);
  TFloppyDisk::PFormBuffer FormBuffer = reinterpret_cast<TFloppyDisk::PFormBuffer>(work.Data());
  bool used[MaxSectors] = {};
  unsigned slot = (SectorIndex(format, track, head, 1) / sectors * format.skew) % sectors;
  for (unsigned k = 0; k < sectors; k++) {
    while (used[slot])
      slot = (slot + 1) % sectors;
    used[slot] = true;
    FormBuffer[slot].cylinder = uint8_t(track);
    FormBuffer[slot].side = uint8_t(head);
    FormBuffer[slot].sector = uint8_t(k + 1);
    FormBuffer[slot].BytesPerSector = TFloppyDisk::B512;
    slot = (slot + format.interleave) % sectors;
  }
  bool failed = FormatDisk->Format1Track(FormBuffer, head, track, format.sectors);
  if (failed && report)
    TrackError("formatting", track, head);
  return !failed;
}

bool ClearTrack(TFloppyDisk* FormatDisk, TFormatWork& work, int track, int head, bool report) {
  // Lays down no address fields: the sectors the track has are overwritten.
  bool failed = FormatDisk->WriteSector(work.Data(), head, track, 1, work.Format().sectors);
  if (failed && report)
    TrackError("clearing", track, head);
  return !failed;
}

struct TFormatState {
  TFloppyDisk* disk;
  TFormatWork* work;
  const TRetryOnce* retry;
};

TStep FormatStep(void* context, int track, int head) {
  TFormatState& s = *static_cast<TFormatState*>(context);
  // A failure is told once, not again for the retry of the same side.
  return DoFormatOneTrack(s.disk, *s.work, track, head, !s.retry->again) ? STEP_GO_ON : STEP_FAIL;
}

} // namespace

bool TFormatWork::Prepare() {
  if (!buffer.Allocate(WorkBytes(format, ReallyFormat), ReallyFormat
                                                            ? "Not enough memory to format track!"
                                                            : "Not enough memory to clear track!"))
    return false;
  if (!ReallyFormat)
    for (unsigned i = 0; i < TrackBytes(format); i++)
      buffer.Data()[i] = FILL_BYTE;
  return true;
}

TOutcome SetMediaForFormat(TFloppyDisk& disk, const TDiskJob& job) {
  const TFormatRow& format = *job.format;
  if (!disk.SetMedia(format.tracks, format.sectors) ||
      int(disk.LastError()) != ST_MEDIA_UNSUPPORTED)
    return OUTCOME_DONE;
  TMsg m(ERR_STREAM);
  m.Str("Drive ")
      .Chr(char('A' + job.drive))
      .Str(": cannot format ")
      .Num(format.code)
      .Str(" KB disks (")
      .Num(format.tracks)
      .Str(" tracks of ")
      .Num(format.sectors)
      .Str(" sectors): the drive refuses that media type");
  // A drive that lists its formats (a USB floppy drive) says which it takes.
  TFormatList list;
  if (LayoutKnowable && DriveFormats(uint8_t(job.drive), list) && list.count > 0) {
    m.Str("; it formats ");
    for (int i = 0; i < list.count; i++)
      m.Str(i == 0 ? "" : i + 1 < list.count ? ", " : " and ").Num(list.row[i]->code).Str(" KB");
    m.Str(" disks");
  }
  m.Nl();
  return OUTCOME_REFUSED;
}

bool DoFormatOneTrack(TFloppyDisk* FormatDisk, TFormatWork& work, int track, int head,
                      bool report) {
  return work.Formats() ? FormatTrack(FormatDisk, work, track, head, report)
                        : ClearTrack(FormatDisk, work, track, head, report);
}

TOutcome DoFormat(const TDiskJob& job, bool ReallyFormat) {
  const TFormatRow& format = *job.format;
  TFormatWork work(format, ReallyFormat);
  if (!work.Prepare())
    return OUTCOME_FAILED;
  TFloppyDisk FormatDisk{job.drive};
  if (ReallyFormat) {
    TOutcome media = SetMediaForFormat(FormatDisk, job);
    if (media != OUTCOME_DONE)
      return media;
  } else {
    // Clearing writes into the sectors the disk has, which must be the
    // run's; the media type only prepares the drive.
    FormatDisk.SetMedia(format.tracks, format.sectors);
    TOutcome fits = CheckDiskFormat(job);
    if (fits != OUTCOME_DONE)
      return fits;
  }

  // One reset and retry per run, at the first failure.
  TFormatState state = {&FormatDisk, &work, nullptr};
  TRetryOnce retry = {FormatStep, &state, &FormatDisk, &format, false, false};
  state.retry = &retry;
  return OutcomeOf(WalkDisk(ReallyFormat ? ACT_FORMAT : ACT_CLEAR, WALK_BACKWARD, format,
                            RetryOnceStep, &retry));
}
