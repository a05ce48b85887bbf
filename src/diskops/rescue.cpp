// SPDX-License-Identifier: MIT
// One rescue pass over a disk: every track side read as -r reads it, and a
// track side that fails goes through the retry ladder. A first pass writes
// each track side once, the marker of an unread sector wherever nothing
// was read; a later pass reads only the sectors that the map does not mark
// read. The map is saved now and then and when the pass ends, always after
// the image has been flushed, so the map never claims a sector that the
// image does not hold.
//
// A map saved while a pass was under way says so in its status line: the
// pass may have written sectors from its position on that it did not live
// to mark read. A map saved at the end of a pass says that the image holds
// the marker wherever the map says unread.
#include "diskops/rescue.h"
#include "core/msg.h"
#include "diskops/diskops.h"
#include "diskops/image.h"
#include "diskops/rescuemap.h"
#include "diskops/rescuepass.h"
#include "diskops/retry.h"
#include "diskops/runs.h"
#include "diskops/transfer.h"
#include "diskops/walk.h"
#include "platform/clock.h"
#include <string.h>

namespace {

constexpr char PassOver = '+'; // the status of a map saved at the end of a pass

void FillMarker(PByte buffer, unsigned length) {
  for (unsigned i = 0; i < length; i++)
    buffer[i] = byte(UnreadMarker[i % UnreadMarkerLength]);
}

// A sector that a rescue has not read: the marker, or, beside a map that
// ddrescue wrote, the zeros it leaves where it read nothing.
bool HoldsNothingRead(PCByte sector, bool ownMap) {
  bool marker = true, zeros = true;
  for (unsigned i = 0; i < SectorSize; i++) {
    marker = marker && sector[i] == byte(UnreadMarker[i % UnreadMarkerLength]);
    zeros = zeros && sector[i] == 0;
  }
  return marker || (zeros && !ownMap);
}

void ImageWriteError() {
  ErrText("Error while writing output file!\n");
}

struct TPass {
  const char* filename;
  const char* mapName;
  const char* tempName;
  TImageFile* image;
  TRescueMap* map;
  TFloppyDisk* disk;
  PByte buffer;
  const TFormatRow* format;
  uint32_t interval; // between two saves of the map, in ms
  bool later;        // not the first pass over this image
  char mapStatus;    // of the map as it is on the medium; 0 when there is none
  bool changed;      // the map holds news since it was last saved
  uint32_t savedAt;  // the clock at the last save, or at the start
  uint32_t written;  // a first pass: the bytes of the image written so far
  bool unflushed;    // the image was written since it was last flushed
  bool imageFailed;  // a write of the image failed at `failedAt`
  uint32_t failedAt;
  bool saveFailed; // the map could not be saved: the last one stands
  TRescueCounts counts;
  TDiskGrid* grid = nullptr;
};

char UnderWay(const TPass& p) {
  return p.later ? '-' : '?';
}

// A write of the image that failed at `offset` stops the pass; the track
// side it was for may now hold part of what the map does not mark read.
bool WriteFailed(TPass& p, uint32_t offset) {
  ImageWriteError();
  p.imageFailed = true;
  p.failedAt = offset - offset % TrackBytes(*p.format);
  return false;
}

bool WriteAt(TPass& p, uint32_t offset, PCByte data, unsigned length) {
  p.unflushed = true;
  if (Files().Seek(p.image->Handle(), offset) && p.image->WriteAll(data, length))
    return true;
  return WriteFailed(p, offset);
}

// What the ladder made of one track side, into the image. A first pass
// writes the whole track side in one piece, the marker where nothing was
// read (and goes on where the last one ended, so it does not seek); a
// later pass writes the sectors it read, each run of neighbours at once.
bool WriteSide(TPass& p, int track, int side, const TSideOutcome& outcome) {
  const int sectors = p.format->sectors;
  if (!p.later) {
    for (int n = 1; n <= sectors; n++)
      if (outcome.state[n - 1] != SECTOR_READ)
        FillMarker(p.buffer + unsigned(n - 1) * SectorSize, SectorSize);
    p.unflushed = true;
    if (!p.image->WriteAll(p.buffer, TrackBytes(*p.format)))
      return WriteFailed(p, p.written);
    p.written += TrackBytes(*p.format);
    return true;
  }
  return ForEachRun(
      sectors, [&](int n) { return outcome.state[n - 1] == SECTOR_READ; },
      [&](int first, int count) {
        return WriteAt(p, ImageOffset(*p.format, track, side, first),
                       p.buffer + unsigned(first - 1) * SectorSize, unsigned(count) * SectorSize);
      });
}

// Into the map and the counts, once the image holds it.
void Record(TPass& p, unsigned base, const TSideOutcome& outcome) {
  for (int n = 1; n <= p.format->sectors; n++) {
    TSectorState s = outcome.state[n - 1];
    if (s == SECTOR_UNTRIED)
      continue;
    p.changed = p.changed || p.map->Get(base + unsigned(n - 1)) != s;
    p.map->Set(base + unsigned(n - 1), s);
    if (s == SECTOR_READ) {
      p.counts.read++;
      p.counts.recovered += outcome.retried[n - 1];
    }
  }
  p.counts.unformatted += outcome.unformatted;
}

// What was written to the image on the medium, before a map may tell of it.
bool FlushImage(TPass& p) {
  if (!p.unflushed)
    return true;
  if (!Files().Flush(p.image->Handle())) {
    ImageWriteError();
    return false;
  }
  p.unflushed = false;
  return true;
}

// The image flushed first, the map replaced second.
bool SaveMap(TPass& p, uint32_t position, char status) {
  if (!FlushImage(p)) {
    p.saveFailed = true;
    return false;
  }
  if (!p.map->Save(p.mapName, p.tempName, position, status, p.format->code)) {
    p.saveFailed = true;
    return false;
  }
  p.mapStatus = status;
  p.changed = false;
  p.savedAt = ClockMs();
  return true;
}

// With the pass under way at `position`, once the interval has passed.
bool SaveWhenDue(TPass& p, uint32_t position) {
  if (!p.changed || uint32_t(ClockMs() - p.savedAt) < p.interval)
    return true;
  return SaveMap(p, position, UnderWay(p));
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
  outcome.stopped = outcome.notReady = outcome.unformatted = false;

  bool tried = false;
  ForEachRun(
      sectors, [&](int n) { return p.map->Get(base + unsigned(n - 1)) != SECTOR_READ; },
      [&](int first, int count) {
        ReadWithRetries(*p.disk, p.buffer, track, side, first, count, count == sectors, outcome);
        tried = true;
        return !outcome.stopped && !outcome.notReady;
      });
  if (tried) {
    // The map on the medium says that the image holds the marker wherever
    // it calls a sector unread; before this pass writes anything it says
    // that the pass is under way from here on, so that a crash from now on
    // leaves a map that the next pass takes.
    if (p.later && p.mapStatus == PassOver &&
        !SaveMap(p, ImageOffset(*p.format, track, side, 1), UnderWay(p)))
      return STEP_FAIL;
    if (!WriteSide(p, track, side, outcome))
      return STEP_FAIL;
    Record(p, base, outcome);
    p.grid->Set(track, side, RescueMark(*p.map, base, sectors, outcome.retried));
  }
  if (outcome.notReady) {
    // No disk to rescue, or none any more: as -r says it.
    TMsg(ERR_STREAM).Str("Error reading side ").Num(side).Str(", track ").Num(track).Nl();
    return STEP_FAIL;
  }
  if (outcome.stopped)
    return STEP_STOP;
  return SaveWhenDue(p, ImageOffset(*p.format, track, side, sectors + 1)) ? STEP_GO_ON : STEP_FAIL;
}

// The marker over every sector from `first` on that the map does not call
// read: a first pass that ended early, an image that a crash or ddrescue
// left short, sectors that a pass under way may have written.
bool MarkUnread(TPass& p, unsigned first) {
  const int sectors = p.format->sectors;
  FillMarker(p.buffer, TrackBytes(*p.format));
  for (unsigned base = first - first % unsigned(sectors); base < p.map->Count();
       base += unsigned(sectors)) {
    auto unread = [&](int n) {
      unsigned lba = base + unsigned(n - 1);
      return lba >= first && p.map->Get(lba) != SECTOR_READ;
    };
    if (!ForEachRun(sectors, unread, [&](int from, int count) {
          return WriteAt(p, (base + unsigned(from - 1)) * SectorSize, p.buffer,
                         unsigned(count) * SectorSize);
        }))
      return false;
  }
  return true;
}

void Refuse(const TPass& p, int32_t size, int32_t bytes) {
  TMsg(ERR_STREAM)
      .Str(p.filename)
      .Str(" holds ")
      .Num(size)
      .Str(" bytes, but its map and format ")
      .Num(p.format->code)
      .Str(" say ")
      .Num(bytes)
      .Str(": refused")
      .Nl();
}

// "Track t, side h, sector n" of sector `lba`.
TText& Address(TText& m, const TFormatRow& format, unsigned lba, const char* track) {
  const unsigned sectors = unsigned(format.sectors), sides = unsigned(format.sides);
  const unsigned side = lba / sectors;
  return m.Str(track)
      .Num(int32_t(side / sides))
      .Str(", side ")
      .Num(int32_t(side % sides))
      .Str(", sector ")
      .Num(int32_t(lba % sectors + 1));
}

// The first sector that a pass under way may have written without marking
// it read in its map: where its map's position says it was. None when the
// map was saved at the end of a pass.
unsigned UnsureFrom(const TRescueMap& map) {
  return map.Status() == PassOver ? map.Count() : map.Position() / SectorSize;
}

// Every sector below `present` and `unsure` that the map calls unread holds
// nothing read. Otherwise the image is not the one the map describes
// (another program wrote it over, say), and one line says where.
TOutcome CheckUnread(TPass& p, unsigned present, unsigned unsure) {
  const TRescueMap& map = *p.map;
  const unsigned limit = unsure < present ? unsure : present;
  const int sectors = p.format->sectors;
  TOutcome outcome = OUTCOME_DONE;
  for (unsigned base = 0; base < limit && outcome == OUTCOME_DONE; base += unsigned(sectors)) {
    auto unread = [&](int n) {
      unsigned lba = base + unsigned(n - 1);
      return lba < limit && map.Get(lba) != SECTOR_READ;
    };
    ForEachRun(sectors, unread, [&](int first, int count) {
      if (!Files().Seek(p.image->Handle(), (base + unsigned(first - 1)) * SectorSize) ||
          !p.image->ReadAll(p.buffer, unsigned(count) * SectorSize)) {
        FileError("Error while reading input file!\n");
        outcome = FileInterrupted() ? OUTCOME_ABORTED : OUTCOME_FAILED;
        return false;
      }
      for (int i = 0; i < count; i++) {
        if (HoldsNothingRead(p.buffer + unsigned(i) * SectorSize, map.Own()))
          continue;
        TMsg m(ERR_STREAM);
        m.Str(p.filename);
        Address(m, *p.format, base + unsigned(first - 1 + i), " holds data in track ")
            .Str(", which its map ")
            .Str(p.mapName)
            .Str(" calls unread: refused")
            .Nl();
        outcome = OUTCOME_REFUSED;
        return false;
      }
      return true;
    });
  }
  return outcome;
}

// A later pass: the image opened, and checked against the map. An image
// shorter than its map is made full size, when what it lacks is nothing
// the map calls read.
TOutcome ResumeImage(TPass& p) {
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
    return OUTCOME_REFUSED;
  default:
    if (FileInterrupted())
      return OUTCOME_ABORTED;
    TMsg(ERR_STREAM).Str("Cannot open ").Str(p.filename).Str(": ").Str(Files().LastError()).Nl();
    return OUTCOME_REFUSED;
  }
  uint32_t size = 0;
  if (!Files().Size(handle, size) || size > bytes) {
    Refuse(p, int32_t(size), int32_t(bytes));
    return OUTCOME_REFUSED;
  }
  const unsigned present = unsigned(size / SectorSize);
  for (unsigned lba = present; lba < p.map->Count(); lba++) {
    if (p.map->Get(lba) == SECTOR_READ) {
      Refuse(p, int32_t(size), int32_t(bytes));
      return OUTCOME_REFUSED;
    }
  }
  const unsigned unsure = UnsureFrom(*p.map);
  TOutcome checked = CheckUnread(p, present, unsure);
  if (checked != OUTCOME_DONE)
    return checked;
  // What this pass leaves unread holds the marker then, as after a pass
  // that ended well.
  const unsigned from = unsure < present ? unsure : present;
  if (from < p.map->Count() && !MarkUnread(p, from))
    return OUTCOME_FAILED;
  return OUTCOME_DONE;
}

// The end of the pass, however it came: the image made full size, flushed
// and closed, and then the map saved. False when something of it failed.
bool EndPass(TPass& p) {
  bool ok = true;
  if (!p.later && !p.imageFailed && p.written < DiskBytes(*p.format))
    ok = MarkUnread(p, unsigned(p.written / SectorSize));
  if (!FlushImage(p) || !p.image->Finish())
    return false;
  if (p.saveFailed || (!p.changed && p.mapStatus == PassOver))
    return ok && !p.saveFailed;
  // After a write that failed, the image may hold part of what the map
  // does not mark read from there on: the map says the pass was under way.
  const bool full = !p.imageFailed;
  return p.map->Save(p.mapName, p.tempName, full ? 0 : p.failedAt, full ? PassOver : UnderWay(p),
                     p.format->code) &&
         ok;
}

} // namespace

void ReportRescue(const TRescueMap& map, const TFormatRow& format, const TRescueCounts& counts) {
  for (unsigned lba = 0; lba < map.Count(); lba++) {
    if (map.Get(lba) != SECTOR_BAD)
      continue;
    TMsg m(OUT_STREAM);
    Address(m, format, lba, "Track ").Str(" is unreadable").Nl();
  }
  TMsg m(OUT_STREAM);
  m.Str("Sectors read: ")
      .Num(int32_t(counts.read))
      .Str(", recovered by retries: ")
      .Num(int32_t(counts.recovered))
      .Str(", still bad: ")
      .Num(int32_t(map.Counted(SECTOR_BAD)));
  if (unsigned untried = map.Counted(SECTOR_UNTRIED))
    m.Str(", not tried yet: ").Num(int32_t(untried));
  if (counts.unformatted > 0)
    m.Str(", unformatted track sides: ").Num(int32_t(counts.unformatted));
  m.Nl();
}

TSideMark RescueMark(const TRescueMap& map, unsigned base, int sectors, const bool* retried) {
  bool untried = false, again = false;
  for (int n = 0; n < sectors; n++) {
    const TSectorState s = map.Get(base + unsigned(n));
    if (s == SECTOR_BAD)
      return MARK_BAD;
    untried = untried || s == SECTOR_UNTRIED;
    again = again || (retried != nullptr && retried[n]);
  }
  return untried ? MARK_UNTRIED : again ? MARK_RETRIED : MARK_GOOD;
}

void MarkReadSides(TDiskGrid& grid, const TRescueMap& map, const TFormatRow& format) {
  unsigned base = 0;
  for (int track = 0; track < format.tracks; track++)
    for (int side = 0; side < format.sides; side++, base += unsigned(format.sectors))
      if (RescueMark(map, base, format.sectors, nullptr) == MARK_GOOD)
        grid.Set(track, side, MARK_GOOD);
}

namespace {

// The map's name beside an image: the image's name and a suffix, or, where
// names are 8.3, the image's name with the map's extension in place of its
// own. There an image of one of the map's own extensions has no map of its
// own (`own`).
struct TMapNaming {
  unsigned stem; // the characters of the image's name that the map's name keeps
  const char* tail;
  unsigned length; // of the map's name
  bool own;
};

bool SameLetters(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; a++, b++)
    if ((*a >= 'a' && *a <= 'z' ? *a - 32 : *a) != *b)
      return false;
  return *a == *b;
}

TMapNaming MapNaming(const char* filename, TRescueName kind) {
  const unsigned length = unsigned(strlen(filename));
  if (!Files().DosConventions()) {
    const char* tail = kind == NAME_MAP ? ".map" : kind == NAME_NEW_MAP ? ".map.tmp" : ".tmp";
    return {length, tail, length + unsigned(strlen(tail)), false};
  }
  unsigned stem = length;
  for (unsigned i = 0; i < length; i++) {
    const char c = filename[i];
    if (c == '\\' || c == '/' || c == ':')
      stem = length;
    else if (c == '.')
      stem = i;
  }
  const char* extension = stem < length ? filename + stem + 1 : "";
  // The map, the new map under way, and the old one that DOS's rename
  // keeps aside while it replaces the map (its extension's last letter
  // made ~, which the new one's name never shares with the map's).
  const bool own = SameLetters(extension, "MAP") || SameLetters(extension, "$$$") ||
                   SameLetters(extension, "MA~");
  const char* tail = kind == NAME_MAP ? ".MAP" : ".$$$";
  return {stem, tail, stem + 4, own};
}

void NameInto(char* name, const char* filename, const TMapNaming& naming) {
  memcpy(name, filename, naming.stem);
  memcpy(name + naming.stem, naming.tail, naming.length - naming.stem + 1);
}

} // namespace

TMapName::~TMapName() {
  if (text != nullptr)
    HeapFree(reinterpret_cast<PByte>(text));
}

TOutcome LoadRescueMap(const char* mapName, TRescueMap& map, int16_t format, bool& present) {
  present = false;
  if (mapName == nullptr)
    return OUTCOME_FAILED; // MapName has said why
  TFileHandle file;
  switch (Files().OpenRenamed(mapName, file)) {
  case OPEN_OK:
    break;
  case OPEN_MISSING:
    return OUTCOME_DONE;
  default:
    if (FileInterrupted())
      return OUTCOME_ABORTED;
    TMsg(ERR_STREAM).Str("Cannot open ").Str(mapName).Str(": ").Str(Files().LastError()).Nl();
    return OUTCOME_REFUSED;
  }
  present = true;
  uint32_t extent = 0;
  unsigned line = 0;
  TMapLoad loaded = map.Load(file, extent, line);
  Files().Close(file);
  if (loaded == MAP_UNREADABLE) {
    if (FileInterrupted())
      return OUTCOME_ABORTED;
    TMsg m(ERR_STREAM);
    m.Str(mapName).Str(" is not a map of a rescued image");
    if (line > 0)
      m.Str(" (line ").Num(int32_t(line)).Str(")");
    m.Nl();
    return OUTCOME_REFUSED;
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
    return OUTCOME_REFUSED;
  }
  return OUTCOME_DONE;
}

char* MapName(const char* filename, TRescueName kind) {
  const TMapNaming naming = MapNaming(filename, kind);
  if (naming.own) {
    TMsg(ERR_STREAM)
        .Str("Cannot use ")
        .Str(filename)
        .Str(" for a rescue: its map would have the same name")
        .Nl();
    return nullptr;
  }
  char* name = reinterpret_cast<char*>(HeapAlloc(naming.length + 1));
  if (name == nullptr) {
    ErrLine("Not enough memory for the name of the map!");
    return nullptr;
  }
  NameInto(name, filename, naming);
  return name;
}

bool DropRescueMap(const char* filename, PByte room, unsigned size) {
  const TMapNaming naming = MapNaming(filename, NAME_MAP);
  if (naming.own)
    return true; // an image of the map's own extension has none
  char* name = reinterpret_cast<char*>(room);
  if (naming.length + 1 > size) {
    // Longer than any track buffer: no system takes such a name.
    TMsg(ERR_STREAM).Str("Cannot remove the map of ").Str(filename).Str(": name too long").Nl();
    return false;
  }
  NameInto(name, filename, naming);
  if (Files().Remove(name))
    return true;
  // A system that removes nothing says false also where there is no map.
  TFileHandle file;
  TOpenResult found = Files().OpenRead(name, file);
  if (found == OPEN_MISSING)
    return true;
  if (found == OPEN_OK)
    Files().Close(file);
  TMsg(ERR_STREAM).Str("Cannot remove ").Str(name).Str(": ").Str(Files().LastError()).Nl();
  return false;
}

TOutcome DoRescue(const TDiskJob& job, const char* filename, uint32_t saveInterval) {
  if (ImageKindOf(job, filename) == IMAGE_IMD)
    return DoImdRescue(job, filename);
  TMapName mapName(filename);
  if (mapName.Str() == nullptr)
    return OUTCOME_FAILED;
  TMapName tempName(filename, NAME_NEW_MAP);
  if (tempName.Str() == nullptr)
    return OUTCOME_FAILED;

  const TFormatRow& format = *job.format;
  TRescueMap map;
  if (!map.Allocate(DiskSectors(format)))
    return OUTCOME_FAILED;

  TImageFile image;
  TPass p = {filename,
             mapName.Str(),
             tempName.Str(),
             &image,
             &map,
             nullptr,
             nullptr,
             &format,
             saveInterval,
             false,
             0,
             false,
             0,
             0,
             false,
             false,
             0,
             false,
             TRescueCounts()};
  TOutcome loaded = LoadRescueMap(p.mapName, map, format.code, p.later);
  if (loaded != OUTCOME_DONE)
    return loaded;
  TTrackBuffer ReadBuffer(TrackBytes(format));
  if (!ReadBuffer.Ok())
    return OUTCOME_FAILED;
  p.buffer = ReadBuffer.Data();
  if (p.later) {
    p.mapStatus = map.Status();
    TOutcome resumed = ResumeImage(p);
    if (resumed != OUTCOME_DONE)
      return resumed;
  } else {
    TOutcome created = CreateImage(filename, image);
    if (created != OUTCOME_DONE)
      return created;
  }

  TFloppyDisk ReadDisk{job.drive};
  p.disk = &ReadDisk;
  ProbeRead(ReadDisk, ReadBuffer.Data());
  TDiskGrid grid(format);
  MarkReadSides(grid, map, format);
  p.grid = &grid;
  p.savedAt = ClockMs();
  TWalkEnd end = WalkDisk(ACT_READ, WALK_FORWARD, format, RescueSide, &p);
  bool ok = EndPass(p) && end != WALK_FAILED;
  ReportRescue(map, format, p.counts);
  grid.Draw();
  if (end == WALK_STOPPED)
    return OUTCOME_ABORTED;
  return OutcomeOf(ok && end == WALK_DONE && map.Counted(SECTOR_READ) == map.Count());
}
