// SPDX-License-Identifier: MIT
#include "mem_disk.h"
#include <cstring>

namespace {

const byte FillByte = 0xF6; // data of a freshly formatted sector

TGeometry GeometryOf(int tracks, int sectors) {
  return TGeometry{unsigned(tracks), Heads, unsigned(sectors)};
}

} // namespace

TMemDisk::TMemDisk(int aTracks, int aSectors)
    : disk(size_t(aTracks) * Heads * size_t(aSectors) * SectorSize, FillByte), tracks(aTracks),
      sectors(aSectors) {}

TGeometry TMemDisk::Layout() const {
  return GeometryOf(tracks, sectors);
}

// The media type set last, else the disk's own layout.
TGeometry TMemDisk::FormatLayout() const {
  return media != nullptr ? GeometryOf(media->tracks, media->sectors) : Layout();
}

uint8_t TMemDisk::Geometry(TGeometry& geometry) {
  geometry = Layout();
  return ST_OK;
}

uint8_t TMemDisk::FormatGeometry(unsigned, TGeometry& geometry) {
  geometry = FormatLayout();
  return ST_OK;
}

unsigned TMemDisk::Present(const TRun& run) const {
  const size_t at = Offset(run.track, run.head, run.sector);
  const size_t held = at < disk.size() ? (disk.size() - at) / SectorSize : 0;
  return held < run.count ? unsigned(held) : run.count;
}

uint8_t TMemDisk::ReadRun(const TRun& run, PByte data) {
  const unsigned moving = Present(run);
  if (moving > 0)
    memcpy(data, &disk[Offset(run.track, run.head, run.sector)], size_t(moving) * SectorSize);
  return moving == run.count ? ST_OK : ST_SECTOR_NOT_FOUND;
}

uint8_t TMemDisk::WriteRun(const TRun& run, PCByte data) {
  if (writeProtected) // the drive senses the tab before it looks for a sector
    return ST_WRITE_PROTECTED;
  const unsigned moving = Present(run);
  if (moving > 0)
    memcpy(&disk[Offset(run.track, run.head, run.sector)], data, size_t(moving) * SectorSize);
  changed = changed || moving > 0;
  return moving == run.count ? ST_OK : ST_SECTOR_NOT_FOUND;
}

uint8_t TMemDisk::SetGeometry(const TFormatRow& format) {
  media = &format;
  return ST_OK;
}

// Sectors of another geometry would lie where none of the disk's are: the
// whole disk is laid out afresh in it first.
uint8_t TMemDisk::Format(const TGeometry& geometry, uint8_t track, uint8_t head) {
  if (writeProtected)
    return ST_WRITE_PROTECTED;
  changed = true;
  if (geometry.tracks != unsigned(tracks) || geometry.sectors != unsigned(sectors)) {
    tracks = int(geometry.tracks);
    sectors = int(geometry.sectors);
    disk.assign(size_t(tracks) * Heads * size_t(sectors) * SectorSize, FillByte);
  }
  const unsigned present = Present(TRun{track, head, 1, uint8_t(sectors)});
  if (formatFills && present > 0)
    memset(&disk[Offset(track, head, 1)], FillByte, size_t(present) * SectorSize);
  return ST_OK;
}
