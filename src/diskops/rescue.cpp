// SPDX-License-Identifier: MIT
// One rescue pass over a disk: every track side read as -r reads it, and a
// track side that fails goes through the retry ladder. A first pass makes
// the image full size at once, every sector holding the marker of an unread
// sector, and writes the map; a later pass reads only the sectors that the
// map does not mark read. After each track side that changed anything, the
// image is flushed first and the map replaced second, so the map never
// claims a sector that the image does not hold.
#include "diskops/rescue.h"
#include "core/msg.h"
#include "diskops/diskops.h"
#include "diskops/rescuemap.h"
#include "diskops/retry.h"
#include "diskops/runs.h"
#include "diskops/transfer.h"
#include "diskops/walk.h"
#include <string.h>

namespace {

void FillMarker(PByte buffer, unsigned length) {
  for (unsigned i = 0; i < length; i++)
    buffer[i] = byte(UnreadMarker[i % UnreadMarkerLength]);
}

struct TCounts {
  unsigned read = 0;      // sectors read well in this pass
  unsigned recovered = 0; // of those, read only by a retry
};

struct TPass {
  const char* filename;
  const char* mapName;
  const char* tempName;
  TImageFile* image;
  TRescueMap* map;
  TFloppyDisk* disk;
  PByte buffer;
  const TFormatRow* format;
  bool later; // not the first pass over this image
  TCounts counts;
};

// Writes the sectors of one track side that the ladder read into the image,
// each run of neighbours in one write.
bool WriteRead(TPass& p, int track, int side, const TSideOutcome& outcome) {
  return ForEachRun(
      p.format->sectors, [&](int n) { return outcome.state[n - 1] == SECTOR_READ; },
      [&](int first, int count) {
        if (!Files().Seek(p.image->Handle(), ImageOffset(*p.format, track, side, first)) ||
            !p.image->WriteAll(p.buffer + unsigned(first - 1) * SectorSize,
                               unsigned(count) * SectorSize)) {
          ErrText("Error while writing output file!\n");
          return false;
        }
        return true;
      });
}

// One track side: the sectors the map does not call read go through the
// ladder, then into the image, then into the map.
TStep RescueSide(void* context, int track, int side) {
  TPass& p = *static_cast<TPass*>(context);
  const int sectors = p.format->sectors;
  const unsigned base = SectorIndex(*p.format, track, side, 1);
  TSideOutcome outcome;
  for (int n = 0; n < sectors; n++) {
    outcome.state[n] = SECTOR_UNTRIED;
    outcome.retried[n] = false;
  }
  outcome.stopped = false;

  bool tried = false;
  ForEachRun(
      sectors, [&](int n) { return p.map->Get(base + unsigned(n - 1)) != SECTOR_READ; },
      [&](int first, int count) {
        ReadWithRetries(*p.disk, p.buffer, track, side, first, count, outcome);
        tried = true;
        return !outcome.stopped;
      });
  const TStep done = outcome.stopped ? STEP_STOP : STEP_GO_ON;
  if (!tried)
    return done;

  if (!WriteRead(p, track, side, outcome))
    return STEP_FAIL;
  if (!Files().Flush(p.image->Handle())) {
    ErrText("Error while writing output file!\n");
    return STEP_FAIL;
  }
  for (int n = 1; n <= sectors; n++) {
    TSectorState s = outcome.state[n - 1];
    if (s == SECTOR_UNTRIED)
      continue;
    p.map->Set(base + unsigned(n - 1), s);
    if (s == SECTOR_READ) {
      p.counts.read++;
      p.counts.recovered += outcome.retried[n - 1];
    }
  }
  uint32_t next = ImageOffset(*p.format, track, side, sectors + 1);
  if (!p.map->Save(p.mapName, p.tempName, next, p.later ? '-' : '?', p.format->code))
    return STEP_FAIL;
  return done;
}

// A first pass: the image full of markers and a map with nothing read.
bool StartImage(TPass& p) {
  const unsigned length = TrackBytes(*p.format);
  FillMarker(p.buffer, length);
  for (unsigned side = 0; side < DiskSides(*p.format); side++) {
    if (!p.image->WriteAll(p.buffer, length)) {
      ErrText("Error while writing output file!\n");
      return false;
    }
  }
  if (!Files().Flush(p.image->Handle())) {
    ErrText("Error while writing output file!\n");
    return false;
  }
  p.map->Fill(SECTOR_UNTRIED);
  return p.map->Save(p.mapName, p.tempName, 0, '?', p.format->code);
}

// A later pass: the map read and checked against the image. Prints one line
// and returns false when they do not belong together.
bool ResumeImage(TPass& p) {
  const uint32_t bytes = uint32_t(p.map->Count()) * SectorSize;
  TFileHandle handle;
  switch (Files().OpenUpdate(p.filename, handle)) {
  case OPEN_OK:
    p.image->Take(handle);
    break;
  case OPEN_MISSING:
    TMsg(ERR_STREAM)
        .Str("File ")
        .Str(p.filename)
        .Str(" does not exist, but its map ")
        .Str(p.mapName)
        .Str(" does: refused")
        .Nl();
    return false;
  default:
    TMsg(ERR_STREAM).Str("Cannot open ").Str(p.filename).Str(": ").Str(Files().LastError()).Nl();
    return false;
  }
  uint32_t size = 0;
  if (!Files().Size(handle, size) || size != bytes) {
    TMsg(ERR_STREAM)
        .Str(p.filename)
        .Str(" holds ")
        .Num(int32_t(size))
        .Str(" bytes, but its map and format ")
        .Num(p.format->code)
        .Str(" say ")
        .Num(int32_t(bytes))
        .Str(": refused")
        .Nl();
    return false;
  }
  return true;
}

void Report(const TPass& p) {
  const TRescueMap& map = *p.map;
  for (unsigned lba = 0; lba < map.Count(); lba++) {
    if (map.Get(lba) != SECTOR_BAD)
      continue;
    const unsigned sectors = unsigned(p.format->sectors), sides = unsigned(p.format->sides);
    unsigned side = lba / sectors;
    TMsg(OUT_STREAM)
        .Str("Track ")
        .Num(int32_t(side / sides))
        .Str(", side ")
        .Num(int32_t(side % sides))
        .Str(", sector ")
        .Num(int32_t(lba % sectors + 1))
        .Str(" is unreadable")
        .Nl();
  }
  TMsg m(OUT_STREAM);
  m.Str("Sectors read: ")
      .Num(int32_t(p.counts.read))
      .Str(", recovered by retries: ")
      .Num(int32_t(p.counts.recovered))
      .Str(", still bad: ")
      .Num(int32_t(map.Counted(SECTOR_BAD)));
  if (unsigned untried = map.Counted(SECTOR_UNTRIED))
    m.Str(", not tried yet: ").Num(int32_t(untried));
  m.Nl();
}

} // namespace

TMapName::~TMapName() {
  if (text != nullptr)
    HeapFree(reinterpret_cast<PByte>(text));
}

bool LoadRescueMap(const char* mapName, TRescueMap& map, int16_t format, bool& present) {
  present = false;
  if (mapName == nullptr)
    return false; // MapName has said why
  TFileHandle file;
  switch (Files().OpenRead(mapName, file)) {
  case OPEN_OK:
    break;
  case OPEN_MISSING:
    return true;
  default:
    TMsg(ERR_STREAM).Str("Cannot open ").Str(mapName).Str(": ").Str(Files().LastError()).Nl();
    return false;
  }
  present = true;
  uint32_t extent = 0;
  unsigned line = 0;
  TMapLoad loaded = map.Load(file, extent, line);
  Files().Close(file);
  if (loaded == MAP_UNREADABLE) {
    TMsg m(ERR_STREAM);
    m.Str(mapName).Str(" is not a map of a rescued image");
    if (line > 0)
      m.Str(" (line ").Num(int32_t(line)).Str(")");
    m.Nl();
    return false;
  }
  if (loaded == MAP_MISFIT) {
    TMsg(ERR_STREAM)
        .Str(mapName)
        .Str(" maps ")
        .Num(int32_t(extent))
        .Str(" bytes, but an image of format ")
        .Num(format)
        .Str(" holds ")
        .Num(int32_t(uint32_t(map.Count()) * SectorSize))
        .Str(": refused")
        .Nl();
    return false;
  }
  return true;
}

char* MapName(const char* filename, const char* suffix) {
  unsigned length = unsigned(strlen(filename)), extra = unsigned(strlen(suffix));
  char* name = reinterpret_cast<char*>(HeapAlloc(length + extra + 1));
  if (name == nullptr) {
    ErrLine("Not enough memory for the name of the map!");
    return nullptr;
  }
  memcpy(name, filename, length);
  memcpy(name + length, suffix, extra + 1);
  return name;
}

TOutcome DoRescue(const TDiskJob& job, const char* filename) {
  TMapName mapName(filename), tempName(filename, ".map.tmp");
  if (mapName.Str() == nullptr || tempName.Str() == nullptr)
    return OUTCOME_FAILED;

  const TFormatRow& format = *job.format;
  TRescueMap map;
  if (!map.Allocate(DiskSectors(format)))
    return OUTCOME_FAILED;

  TImageFile image;
  TPass p = {filename, mapName.Str(), tempName.Str(), &image, &map,
             nullptr,  nullptr,       &format,        false,  TCounts()};
  if (!LoadRescueMap(p.mapName, map, format.code, p.later) || (p.later && !ResumeImage(p)))
    return OUTCOME_REFUSED;
  if (!p.later) {
    TOutcome created = CreateImage(filename, image);
    if (created != OUTCOME_DONE)
      return created;
  }

  TFloppyDisk ReadDisk{job.drive};
  TTrackBuffer ReadBuffer(TrackBytes(format));
  if (!ReadBuffer.Ok())
    return OUTCOME_FAILED;
  p.disk = &ReadDisk;
  p.buffer = ReadBuffer.Data();
  if (!p.later && !StartImage(p))
    return OUTCOME_FAILED;

  ProbeRead(ReadDisk, ReadBuffer.Data());
  TWalkEnd end = WalkDisk(ACT_READ, WALK_FORWARD, format, RescueSide, &p);
  bool ok = image.Finish() && end != WALK_FAILED;
  if (ok && end == WALK_DONE)
    ok = map.Save(p.mapName, p.tempName, 0, '+', format.code);
  Report(p);
  if (end == WALK_STOPPED)
    return OUTCOME_ABORTED;
  return OutcomeOf(ok && end == WALK_DONE && map.Counted(SECTOR_READ) == map.Count());
}
