// SPDX-License-Identifier: MIT
// -F and -C: formats or clears track sides.
#include "core/formats.h"
#include "core/msg.h"
#include "core/settings.h"
#include "diskops/diskops.h"
#include "diskops/transfer.h"

namespace {

constexpr byte FILL_BYTE = 0xF6; // what a freshly formatted sector holds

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

bool FormatTrack(TFloppyDisk* FormatDisk, int sectors, int track, int head) {
  TTrackBuffer table(unsigned(sectors) * sizeof(TFloppyDisk::TFormBuffer),
                     "Not enough memory to format track!");
  if (!table.Ok())
    return false;
  TFloppyDisk::PFormBuffer FormBuffer = reinterpret_cast<TFloppyDisk::PFormBuffer>(table.Data());
  // Sectors follow one another in ascending order, with no interleave.
  for (int k = 0; k < sectors; k++) {
    FormBuffer[k].cylinder = uint8_t(track);
    FormBuffer[k].side = uint8_t(head);
    FormBuffer[k].sector = uint8_t(k + 1);
    FormBuffer[k].BytesPerSector = TFloppyDisk::B512;
  }
  bool failed = FormatDisk->Format1Track(FormBuffer, head, track, sectors);
  if (failed)
    TrackError("formatting", track, head);
  return !failed;
}

bool ClearTrack(TFloppyDisk* FormatDisk, int sectors, int track, int head) {
  const unsigned size = unsigned(sectors) * SectorSize;
  TTrackBuffer nulltrack(size, "Not enough memory to clear track!");
  if (!nulltrack.Ok())
    return false;
  for (unsigned i = 0; i < size; i++)
    nulltrack.Data()[i] = FILL_BYTE;
  // Lays down no address fields: the sectors the track has are overwritten.
  bool failed = FormatDisk->WriteSector(nulltrack.Data(), head, track, 1, sectors);
  if (failed)
    TrackError("clearing", track, head);
  return !failed;
}

} // namespace

bool DoFormatOneTrack(TFloppyDisk* FormatDisk, bool ReallyFormat, int sectors, int track,
                      int head) {
  return ReallyFormat ? FormatTrack(FormatDisk, sectors, track, head)
                      : ClearTrack(FormatDisk, sectors, track, head);
}

bool DoFormat(bool ReallyFormat) {
  int16_t tracks, sectors;
  if (!GetParameter(nFormat, tracks, sectors)) {
    InternalError("DoFormat", nFormat);
    return false;
  }

  TFloppyDisk FormatDisk{TFloppyDisk::TDrive(nDrive)};
  FormatDisk.SetMedia(tracks, sectors);

  // Track 0, with the boot sector, FATs and root directory, comes last.
  const TActivity activity = ReallyFormat ? ACT_FORMAT : ACT_CLEAR;
  const unsigned total = unsigned(tracks) * Sides;
  unsigned done = 0;
  bool ok = true;
  bool Reset = true; // one reset and retry per run, at the first failure
  for (int track = tracks - 1; track >= 0 && ok; track--) {
    for (int head = 1; head >= 0 && ok; head--) {
      ConProgress(activity, track, head, done, total);
      ok = DoFormatOneTrack(&FormatDisk, ReallyFormat, sectors, track, head);
      if (!ok && Reset) {
        FormatDisk.Init();
        FormatDisk.SetMedia(tracks, sectors);
        ok = DoFormatOneTrack(&FormatDisk, ReallyFormat, sectors, track, head);
        Reset = false;
      }
      done++;
      if (AbortPoll())
        ok = false;
    }
  }
  ConProgressEnd();
  return ok;
}
