// SPDX-License-Identifier: MIT
// One rescue pass over a disk: every track side read as -r reads it, and a
// track side that fails goes through the retry ladder. A first pass makes
// the image full size at once, every sector holding the marker of an unread
// sector, and writes the map; a later pass reads only the sectors that the
// map does not mark read. After each track side that changed anything, the
// image is flushed first and the map replaced second, so the map never
// claims a sector that the image does not hold.
#include "diskops/rescue.h"
#include "core/formats.h"
#include "core/msg.h"
#include "core/settings.h"
#include "diskops/diskops.h"
#include "diskops/rescuemap.h"
#include "diskops/retry.h"
#include "diskops/transfer.h"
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
  int tracks, sectors;
  bool later; // not the first pass over this image
  TCounts counts;
};

// Writes the sectors of one track side that the ladder read into the image,
// each run of neighbours in one write.
bool WriteRead(TPass& p, unsigned base, const TSideOutcome& outcome) {
  for (int n = 1; n <= p.sectors;) {
    if (outcome.state[n - 1] != SECTOR_READ) {
      n++;
      continue;
    }
    int first = n;
    while (n <= p.sectors && outcome.state[n - 1] == SECTOR_READ)
      n++;
    uint32_t offset = uint32_t(base + unsigned(first - 1)) * SectorSize;
    if (!Files().Seek(p.image->Handle(), offset) ||
        !p.image->WriteAll(p.buffer + unsigned(first - 1) * SectorSize,
                           unsigned(n - first) * SectorSize)) {
      ErrText("Error while writing output file!\n");
      return false;
    }
  }
  return true;
}

// One track side: false when the pass must end, `stopped` set for an ESC.
bool RescueSide(TPass& p, int track, int side, bool& stopped) {
  const unsigned base = unsigned(track * Sides + side) * unsigned(p.sectors);
  TSideOutcome outcome;
  for (int n = 0; n < p.sectors; n++) {
    outcome.state[n] = SECTOR_UNTRIED;
    outcome.retried[n] = false;
  }
  outcome.stopped = false;

  bool tried = false;
  for (int n = 1; n <= p.sectors && !outcome.stopped;) {
    if (p.map->Get(base + unsigned(n - 1)) == SECTOR_READ) {
      n++;
      continue;
    }
    int first = n;
    while (n <= p.sectors && p.map->Get(base + unsigned(n - 1)) != SECTOR_READ)
      n++;
    ReadWithRetries(*p.disk, p.buffer, track, side, first, n - first, outcome);
    tried = true;
  }
  stopped = outcome.stopped;
  if (!tried)
    return true;

  if (!WriteRead(p, base, outcome))
    return false;
  if (!Files().Flush(p.image->Handle())) {
    ErrText("Error while writing output file!\n");
    return false;
  }
  for (int n = 1; n <= p.sectors; n++) {
    TSectorState s = outcome.state[n - 1];
    if (s == SECTOR_UNTRIED)
      continue;
    p.map->Set(base + unsigned(n - 1), s);
    if (s == SECTOR_READ) {
      p.counts.read++;
      p.counts.recovered += outcome.retried[n - 1];
    }
  }
  uint32_t next = uint32_t(base + unsigned(p.sectors)) * SectorSize;
  return p.map->Save(p.mapName, p.tempName, next, p.later ? '-' : '?', nFormat);
}

// A first pass: the image full of markers and a map with nothing read.
bool StartImage(TPass& p) {
  const unsigned length = unsigned(p.sectors) * SectorSize;
  FillMarker(p.buffer, length);
  for (int side = 0; side < p.tracks * Sides; side++) {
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
  return p.map->Save(p.mapName, p.tempName, 0, '?', nFormat);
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
        .Num(nFormat)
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
    unsigned side = lba / unsigned(p.sectors);
    TMsg(OUT_STREAM)
        .Str("Track ")
        .Num(int32_t(side / Sides))
        .Str(", side ")
        .Num(int32_t(side % Sides))
        .Str(", sector ")
        .Num(int32_t(lba % unsigned(p.sectors) + 1))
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

bool LoadRescueMap(const char* mapName, TRescueMap& map, bool& present) {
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
        .Num(nFormat)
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

bool DoRescue(const char* filename) {
  bImageRefused = false;
  TMapName mapName(filename), tempName(filename, ".map.tmp");
  if (mapName.Str() == nullptr || tempName.Str() == nullptr)
    return false;

  int16_t tracks, sectors;
  if (!GetParameter(nFormat, tracks, sectors)) {
    InternalError("DoRescue", nFormat);
    return false;
  }
  TRescueMap map;
  if (!map.Allocate(unsigned(tracks) * Sides * unsigned(sectors)))
    return false;

  TImageFile image;
  TPass p = {filename, mapName.Str(), tempName.Str(), &image, &map,     nullptr,
             nullptr,  tracks,        sectors,        false,  TCounts()};
  if (!LoadRescueMap(p.mapName, map, p.later) || (p.later && !ResumeImage(p))) {
    bImageRefused = true;
    return false;
  }
  if (!p.later && !CreateImage(filename, image))
    return false;

  TFloppyDisk ReadDisk{TFloppyDisk::TDrive(nDrive)};
  TTrackBuffer ReadBuffer(unsigned(sectors) * SectorSize);
  if (!ReadBuffer.Ok())
    return false;
  p.disk = &ReadDisk;
  p.buffer = ReadBuffer.Data();
  if (!p.later && !StartImage(p))
    return false;

  ProbeRead(ReadDisk, ReadBuffer.Data());
  bool ok = true, stopped = false;
  const unsigned total = unsigned(tracks) * Sides;
  unsigned done = 0;
  for (int track = 0; track < tracks && ok && !stopped; track++) {
    for (int side = 0; side < Sides && ok && !stopped; side++) {
      ConProgress(ACT_READ, track, side, done++, total);
      ok = RescueSide(p, track, side, stopped);
      if (ok && !stopped && AbortPoll())
        stopped = true;
    }
  }
  ConProgressEnd();
  ok = image.Finish() && ok;
  if (ok && !stopped)
    ok = map.Save(p.mapName, p.tempName, 0, '+', nFormat);
  Report(p);
  return ok && !stopped && map.Counted(SECTOR_READ) == map.Count();
}
