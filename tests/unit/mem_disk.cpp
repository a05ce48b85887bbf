// SPDX-License-Identifier: MIT
#include "mem_disk.h"
#include <cstring>

namespace {

const byte FillByte = 0xF6; // data of a freshly formatted sector

size_t DiskSize(int tracks, int sectors, int heads) {
  return size_t(tracks) * size_t(heads) * size_t(sectors) * SectorSize;
}

} // namespace

TMemDisk::TMemDisk(int aTracks, int aSectors, int aHeads)
    : disk(DiskSize(aTracks, aSectors, aHeads), FillByte), tracks(aTracks), sectors(aSectors),
      heads(aHeads) {}

TGeometry TMemDisk::Layout() const {
  return TGeometry{unsigned(tracks), unsigned(heads), unsigned(sectors)};
}

// The media type set last, else the disk's own layout.
TGeometry TMemDisk::FormatLayout() const {
  return media != nullptr ? GeometryOf(*media) : Layout();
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

// The disk takes the layout that platform/bios.h gives it. Sectors of
// another geometry would lie where none of the disk's are: the whole disk is
// laid out afresh in it first; a single-sided disk whose head 1 is formatted
// keeps its head 0.
uint8_t TMemDisk::Format(const TGeometry& geometry, uint8_t track, uint8_t head) {
  if (writeProtected)
    return ST_WRITE_PROTECTED;
  changed = true;
  TGeometry target = geometry;
  if (const TFormatRow* row = FormatOf(geometry))
    target = GeometryOf(LayoutAfterFormat(*row, FormatOfGeometry(tracks, sectors, heads), head));
  if (target.tracks != unsigned(tracks) || target.sectors != unsigned(sectors)) {
    tracks = int(target.tracks);
    sectors = int(target.sectors);
    heads = int(target.heads);
    disk.assign(DiskSize(tracks, sectors, heads), FillByte);
  } else if (target.heads != unsigned(heads)) {
    std::vector<byte> wider(DiskSize(tracks, sectors, int(target.heads)), FillByte);
    const size_t side = size_t(sectors) * SectorSize;
    for (size_t t = 0; t < size_t(tracks) && (t + 1) * side <= disk.size(); t++)
      memcpy(&wider[t * target.heads * side], &disk[t * side], side);
    heads = int(target.heads);
    disk = std::move(wider);
  }
  const unsigned present = Present(TRun{track, head, 1, uint8_t(sectors)});
  if (formatFills && present > 0)
    memset(&disk[Offset(track, head, 1)], FillByte, size_t(present) * SectorSize);
  return ST_OK;
}
