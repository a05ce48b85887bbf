// SPDX-License-Identifier: MIT
#include "diskops/findformat.h"
#include "core/bootsector.h"
#include "core/msg.h"
#include "diskops/transfer.h"

namespace {

// The highest sector number a call can name (CL bits 0 to 5): no format has
// it, so a BIOS that reads it reads past the end of the track, numbering
// the sectors through the whole disk as DOSBox's does.
constexpr int BEYOND_EVERY_TRACK = 63;

// Distinct values of the table, ascending.
struct TValues {
  int value[FormatCount];
  int count;
  void Add(int v) {
    int at = count;
    for (int i = 0; i < count; i++)
      if (value[i] == v)
        return;
    while (at > 0 && value[at - 1] > v) {
      value[at] = value[at - 1];
      at--;
    }
    value[at] = v;
    count++;
  }
  int IndexOf(int v) const {
    for (int i = 0; i < count; i++)
      if (value[i] == v)
        return i;
    return -1;
  }
};

// One-sector reads into one buffer, each failure followed by a reset so
// that the next read starts afresh.
struct TProbe {
  TFloppyDisk& disk;
  PByte buffer;
  bool Reads(int track, int head, int sector) {
    if (!disk.ReadSector(buffer, head, track, sector, 1))
      return true;
    disk.Init();
    return false;
  }
};

// "Drive A: "
TMsg& DriveLine(TMsg& m, const TDiskJob& job) {
  m.Str("Drive ").Chr(char('A' + job.drive)).Str(": ");
  return m;
}

void NotFound(const TDiskJob& job, const char* tried) {
  TMsg m(ERR_STREAM);
  DriveLine(m, job).Str("no format found: ").Str(tried).Nl();
}

// "Drive A: holds a 720 KB disk: 80 tracks, 2 sides, 9 sectors", and the
// format becomes the job's.
TOutcome Found(TDiskJob& job, const TFormatRow& format, const TFormatRow* boot, bool biosWraps) {
  job.format = &format;
  TMsg m(ERR_STREAM);
  DriveLine(m, job).Str("holds a ").Num(format.code).Str(" KB disk: ");
  SayGeometry(m, format.tracks, format.sides, format.sectors);
  if (biosWraps)
    m.Str(" (as its boot sector says: this BIOS reads sectors past the end of a track)");
  else if (boot != nullptr && boot != &format)
    m.Str(" (its boot sector says ").Num(boot->code).Str(" KB)");
  m.Nl();
  return OUTCOME_DONE;
}

// The highest sector count of the table that reads on track 0, head 0, by
// halving the range of counts, or -1 when the lowest does not read.
int HighestCount(TProbe& p, const TValues& counts) {
  int reads = -1, fails = counts.count; // indexes known to read, and known to fail
  while (fails - reads > 1) {
    const int middle = (reads + fails) / 2;
    if (p.Reads(0, 0, counts.value[middle]))
      reads = middle;
    else
      fails = middle;
  }
  return reads;
}

// A drive may have found the layout by the start of track 0 alone, as the
// kernel's floppy driver does: formats of one data rate that
// differ only further on look alike to it (DMF's 21 sectors and 1.44 MB's
// 18, 82 tracks and 80, 8 sectors and 9). Where the boot sector names
// another format of that rate, one read tells them apart: that of a sector
// which the larger of the two has and the smaller lacks, under the larger's
// layout. Where it reads, the larger is the disk's.
TOutcome FoundByLayout(TDiskJob& job, const TFormatRow& layout) {
  TTrackBuffer buffer(SectorSize);
  if (!buffer.Ok())
    return OUTCOME_FAILED;
  TFloppyDisk disk{job.drive};
  TProbe p{disk, buffer.Data()};
  // The first read after the disk changed fails on a real drive.
  const TFormatRow* boot =
      p.Reads(0, 0, 1) || p.Reads(0, 0, 1) ? FormatOfBootSector(buffer.Data()) : nullptr;
  if (boot == nullptr || boot == &layout || boot->rate != layout.rate)
    return Found(job, layout, boot, false);
  const bool bootLarger = DiskBytes(*boot) > DiskBytes(layout);
  const TFormatRow& larger = bootLarger ? *boot : layout;
  const TFormatRow& smaller = bootLarger ? layout : *boot;
  int track = 0, head = 0, sector = larger.sectors;
  if (larger.sectors == smaller.sectors) {
    sector = 1;
    if (larger.tracks > smaller.tracks)
      track = larger.tracks - 1;
    else
      head = 1;
  }
  UseFormat(larger);
  const bool largerReads = p.Reads(track, head, sector);
  return Found(job, largerReads ? larger : smaller, boot, false);
}

} // namespace

TOutcome FindDiskFormat(TDiskJob& job) {
  TDiskLayout layout;
  if (DiskLayout(uint8_t(job.drive), layout)) {
    const TFormatRow* format = FormatOfGeometry(layout.tracks, layout.sectors, layout.heads);
    if (format != nullptr)
      return layout.byTrackZero ? FoundByLayout(job, *format) : Found(job, *format, nullptr, false);
    TMsg m(ERR_STREAM);
    DriveLine(m, job).Str("holds a disk of ");
    SayGeometry(m, layout.tracks, layout.heads, layout.sectors);
    m.Str(": no format of this program").Nl();
    return OUTCOME_FAILED;
  }

  TTrackBuffer buffer(SectorSize);
  if (!buffer.Ok())
    return OUTCOME_FAILED;
  TFloppyDisk disk{job.drive};
  TProbe p{disk, buffer.Data()};
  // The first read after the disk changed fails on a real drive.
  if (!p.Reads(0, 0, 1) && !p.Reads(0, 0, 1)) {
    NotFound(job, "sector 1 of track 0 does not read (no disk, or an unformatted one)");
    return OUTCOME_FAILED;
  }
  const TFormatRow* boot = FormatOfBootSector(buffer.Data());
  // A read of more than the boot sector describes succeeds on a disk whose
  // boot sector is wrong, and on a BIOS that reads on into the next track
  // side, where the boot sector is all there is to go by: such a BIOS reads
  // sector 63, which no format has. Asked once, at the first such read.
  int wraps = -1; // not asked yet
  auto Wraps = [&]() {
    if (wraps < 0)
      wraps = p.Reads(0, 0, BEYOND_EVERY_TRACK) ? 1 : 0;
    return wraps == 1;
  };

  TValues counts{};
  for (const TFormatRow& row : FormatTable)
    counts.Add(row.sectors);
  int found;
  if (boot != nullptr) {
    // From the count the boot sector names, up or down to the first change.
    found = counts.IndexOf(boot->sectors);
    if (p.Reads(0, 0, counts.value[found])) {
      while (found + 1 < counts.count && p.Reads(0, 0, counts.value[found + 1])) {
        if (Wraps())
          return Found(job, *boot, boot, true);
        found++;
      }
    } else {
      while (found-- > 0 && !p.Reads(0, 0, counts.value[found])) {
      }
    }
  } else {
    found = HighestCount(p, counts);
    // Without a boot sector, such a BIOS reads every count of the table.
    if (found == counts.count - 1 && Wraps()) {
      NotFound(job, "this BIOS reads sectors past the end of a track (sector 63 of track 0 "
                    "reads), and the boot sector names no format");
      return OUTCOME_FAILED;
    }
  }
  if (found < 0) {
    TMsg m(ERR_STREAM);
    DriveLine(m, job).Str("no format found: track 0 has fewer than ");
    m.Num(counts.value[0]).Str(" sectors").Nl();
    return OUTCOME_FAILED;
  }
  const int sectors = counts.value[found];

  // A track that only the formats of more tracks have, for each step
  // between the track counts of the formats of these sectors.
  TValues tracks{};
  for (const TFormatRow& row : FormatTable)
    if (row.sectors == sectors)
      tracks.Add(row.tracks);
  int t = 0;
  while (t + 1 < tracks.count && p.Reads(tracks.value[t] + 1, 0, 1)) {
    t++;
    if (boot != nullptr && boot->sectors == sectors && tracks.value[t] > boot->tracks && Wraps())
      return Found(job, *boot, boot, true);
  }
  const int trackCount = tracks.value[t];

  // Head 1, where formats of one side and of two are left.
  const TFormatRow* single = FormatOfGeometry(trackCount, sectors, 1);
  const TFormatRow* both = FormatOfGeometry(trackCount, sectors, 2);
  const TFormatRow* format = both != nullptr ? both : single;
  if (single != nullptr && both != nullptr && !p.Reads(0, 1, 1))
    format = single;
  else if (single != nullptr && both != nullptr && boot == single && Wraps())
    return Found(job, *boot, boot, true);
  return Found(job, *format, boot, false);
}
