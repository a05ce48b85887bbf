// SPDX-License-Identifier: MIT
#include "int13_model.h"
#include "core/bootsector.h"
#include "platform/linux/int13/drive_backend.h"
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

const byte FillByte = 0xF6; // what a format lays down
const int BlankTracks = 80; // of a blank disk formatted with no media type set

unsigned Word(const std::vector<byte>& d, unsigned at) {
  return d[at] | unsigned(d[at + 1]) << 8;
}

// The boot sector of a damaged disk may name its format: 512-byte sectors,
// two heads, and a total that is whole cylinders of one of the formats.
const TFormatRow* FormatOfParameters(const std::vector<byte>& d) {
  if (d.size() < SectorSize)
    return nullptr;
  const unsigned sectors = Word(d, BS_SECTORS_PER_TRACK), heads = Word(d, BS_HEADS);
  const unsigned total = Word(d, BS_TOTAL_SECTORS);
  if (Word(d, BS_BYTES_PER_SECTOR) != SectorSize || heads != 2 || sectors == 0 ||
      total % (2 * sectors) != 0)
    return nullptr;
  return FormatOfGeometry(int(total / (2 * sectors)), int(sectors));
}

unsigned Cylinder(const TRegs& r) {
  return r.ch | unsigned(r.cl & 0xC0) << 2;
}

// The address fields of a format of `count` sectors on track `track`,
// head `head`: each sector from 1 to `count` once, 512 bytes each.
bool FieldsFit(const byte* fields, unsigned count, uint8_t track, uint8_t head) {
  bool seen[256] = {};
  for (unsigned i = 0; i < count; i++) {
    const byte* f = fields + 4 * i;
    if (f[0] != track || f[1] != head || f[3] != SIZE_512 || f[2] == 0 || f[2] > count ||
        seen[f[2]])
      return false;
    seen[f[2]] = true;
  }
  return true;
}

} // namespace

void TInt13Model::Start(const TPlace places[2], const std::string somePaths[PLACE_COUNT]) {
  used = 0;
  for (int& a : at)
    a = -1;
  for (int i = 0; i < 2; i++)
    drives[i] = TModelDrive{places[i], UNSEEN, false, false, false,   -1,
                            0,         false,  false, false, nullptr, nullptr};
  for (int i = 0; i < PLACE_COUNT; i++)
    paths[i] = somePaths[i];
  reports.clear();
}

int TInt13Model::NewFile(const byte* data, size_t size, bool writable) {
  if (used == files.size())
    files.emplace_back();
  TModelFile& f = files[used];
  f.content.assign(data, data + size);
  f.writable = writable;
  f.changed = false;
  f.laidOut = false;
  return int(used++);
}

TInt13Model::TLook TInt13Model::Look(TPlace place) const {
  switch (place) {
  case PLACE_FOLDER:
    return TLook{0, true, -1};
  case PLACE_NO_FOLDER:
    return TLook{ENOENT, false, -1};
  case PLACE_UNDER_FILE:
    return TLook{at[PLACE_DISK] >= 0 ? ENOTDIR : ENOENT, false, -1};
  default:
    return at[place] >= 0 ? TLook{0, false, at[place]} : TLook{ENOENT, false, -1};
  }
}

// The drive looks at its binding at its first call that needs a disk, and
// again after the user may have changed disks.
uint8_t TInt13Model::Ready(TModelDrive& d) {
  if (d.state == UNSEEN || d.lookAgain) {
    d.lookAgain = false;
    Examine(d);
  }
  return d.state == UNUSABLE ? ST_TIMEOUT : ST_OK;
}

void TInt13Model::Examine(TModelDrive& d) {
  const TLook look = Look(d.place);
  if (look.error == ENOENT) {
    if (d.state != MISSING)
      Eject(d);
    d.state = MISSING;
    return;
  }
  if (look.error != 0 || look.folder) {
    Report(d, strerror(look.error != 0 ? look.error : EISDIR));
    Eject(d);
    d.state = UNUSABLE;
    return;
  }
  const TModelFile& f = File(look.file);
  // The same disk: the same file, of the same size, with the tab as it was.
  if (d.state == LOADED && d.file == look.file && f.content.size() == d.size &&
      f.writable == d.writeBit)
    return;
  Eject(d);
  d.file = look.file;
  d.writeProtected = !f.writable;
  Learn(d);
}

void TInt13Model::Learn(TModelDrive& d) {
  const TModelFile& f = File(d.file);
  d.state = LOADED;
  d.size = f.content.size();
  d.writeBit = f.writable;
  d.writeProtected = d.writeProtected || !f.writable;
  d.geometry = nullptr;
  if (d.size == 0)
    return;
  d.geometry = d.size <= 0xFFFFFFFFu ? FormatOfSize(uint32_t(d.size)) : nullptr;
  if (d.geometry == nullptr)
    d.geometry = FormatOfParameters(f.content);
  if (d.geometry == nullptr)
    d.geometry = FormatOfCode(1440);
}

// The disk leaves the drive, and with it the media type set for it.
void TInt13Model::Eject(TModelDrive& d) {
  d.file = -1;
  d.geometry = nullptr;
  d.writeProtected = false;
  d.media = nullptr;
}

void TInt13Model::Report(TModelDrive& d, const char* reason) {
  if (d.reported)
    return;
  d.reported = true;
  const char letter = &d == &drives[0] ? 'A' : 'B';
  reports += std::string("Drive ") + letter + ": " + paths[d.place] + ": " + reason + "\n";
}

bool TInt13Model::Unpredictable(TModelDrive& d) {
  if (!d.lost && d.state == LOADED && File(d.file).content.size() != d.size)
    d.lost = true;
  return d.lost;
}

void TInt13Model::DisksMayHaveChanged() {
  for (TModelDrive& d : drives) {
    d.lookAgain = true;
    d.protectedSaid = false;
  }
}

uint8_t TInt13Model::Protected(TModelDrive& d) {
  if (!d.protectedSaid)
    reports +=
        std::string("Drive ") + (&d == &drives[0] ? 'A' : 'B') + ": the disk is write-protected\n";
  d.protectedSaid = true;
  return ST_WRITE_PROTECTED;
}

unsigned TInt13Model::SideSectors(int drive) const {
  const TModelDrive& d = drives[drive & 1];
  const TFormatRow* format = d.media ? d.media : d.geometry;
  return format != nullptr ? unsigned(format->sectors) : 18;
}

TExpect TInt13Model::Call(const TRegs& r, const byte* fields, const byte* data) {
  TExpect e{true, ST_OK, 0, 0, -1, 0, -1, 0, 0, -1};
  const bool needsBuffer = r.ah == FN_READ || r.ah == FN_WRITE || r.ah == FN_FORMAT;
  if (r.dl > 1 ||
      (r.ah != FN_RESET && !needsBuffer && r.ah != FN_SET_MEDIA)) { // a drive or function it lacks
    e.status = ST_BAD_COMMAND;
    return e;
  }
  if (needsBuffer && (r.al == 0 || r.esbx == nullptr)) {
    e.status = ST_BAD_COMMAND;
    return e;
  }
  if ((r.ah == FN_READ || r.ah == FN_WRITE) && (r.dh > 1 || (r.cl & 0x3F) == 0)) {
    e.status = ST_SECTOR_NOT_FOUND; // no sector has such an address
    return e;
  }
  const TFormatRow* media = nullptr;
  if (r.ah == FN_SET_MEDIA) {
    media = FormatOfGeometry(int(Cylinder(r)) + 1, r.cl & 0x3F);
    if (media == nullptr) {
      e.status = ST_BAD_COMMAND;
      return e;
    }
  }

  TModelDrive& d = drives[r.dl];
  if (r.ah == FN_RESET) // needs no disk, and looks at none
    return e;
  if (d.place == PLACE_EMPTY) {
    e.status = ST_TIMEOUT;
    return e;
  }
  const size_t named = r.ah == FN_FORMAT ? 4u * r.al : r.ah == FN_SET_MEDIA ? 0 : 512u * r.al;
  if (d.lost) {
    e.known = false;
    e.window = named;
    return e;
  }
  if ((e.status = Ready(d)) != ST_OK)
    return e;
  if (r.ah == FN_SET_MEDIA) {
    d.media = media;
    return e;
  }
  if (Unpredictable(d)) {
    e.known = false;
    e.window = named;
    return e;
  }
  e.status = r.ah == FN_FORMAT ? Format(d, r, fields, e) : Transfer(d, r, data, e);
  e.on = d.state == LOADED ? d.file : -1;
  return e;
}

uint8_t TInt13Model::Transfer(TModelDrive& d, const TRegs& r, const byte* data, TExpect& e) {
  if (d.geometry == nullptr)
    return ST_NO_ADDRESS_MARK;
  const TFormatRow& g = *d.geometry;
  const unsigned track = Cylinder(r), head = r.dh, sector = r.cl & 0x3Fu;
  if (track >= unsigned(g.tracks) || head >= unsigned(g.sides) || sector > unsigned(g.sectors))
    return ST_SECTOR_NOT_FOUND;
  // A run stops at the last sector of the track side.
  const unsigned onTrack = unsigned(g.sectors) - sector + 1;
  const unsigned run = r.al < onTrack ? r.al : onTrack;
  if (r.ah == FN_WRITE && d.writeProtected)
    return Protected(d);
  // It also stops at the first sector that the file lacks.
  std::vector<byte>& content = File(d.file).content;
  const size_t first = SectorIndex(g, int(track), int(head), int(sector));
  const size_t present = content.size() / SectorSize;
  const size_t moving = first >= present ? 0 : present - first < run ? present - first : run;
  e.window = e.moved = moving * SectorSize;
  if (r.ah == FN_READ) {
    e.source = d.file;
    e.at = first * SectorSize;
  }
  if (r.ah == FN_WRITE && moving > 0) {
    memcpy(&content[first * SectorSize], data, e.moved);
    File(d.file).changed = true;
    e.file = d.file;
    e.from = first * SectorSize;
    e.to = e.from + e.moved;
  }
  return moving == r.al ? ST_OK : ST_SECTOR_NOT_FOUND;
}

uint8_t TInt13Model::Format(TModelDrive& d, const TRegs& r, const byte* fields, TExpect& e) {
  const TFormatRow* format = d.media      ? d.media
                             : d.geometry ? d.geometry
                                          : FormatOfGeometry(BlankTracks, r.al);
  if (format == nullptr || r.al != format->sectors)
    return ST_BAD_COMMAND; // no address field read
  e.window = 4u * r.al;
  if (!FieldsFit(fields, r.al, r.ch, r.dh))
    return ST_BAD_COMMAND;
  if (r.ch >= format->tracks || r.dh > 1)
    return ST_SECTOR_NOT_FOUND;
  if (d.writeProtected)
    return Protected(d);
  // The rule of platform/bios.h for one-sided formats: a blank disk
  // formatted on head 0 alone is one-sided, and head 1 of a one-sided disk
  // widens it, head 0 kept.
  const TFormatRow* before = d.state == LOADED ? d.geometry : nullptr;
  const TFormatRow& layout = LayoutAfterFormat(*format, before, r.dh);
  if (before != nullptr && before->sides == 1 && layout.sides == 2 &&
      before->tracks == layout.tracks && before->sectors == layout.sectors) {
    std::vector<byte>& narrow = File(d.file).content;
    std::vector<byte> wide(DiskBytes(layout), FillByte);
    const size_t sideBytes = TrackBytes(layout);
    for (unsigned t = 0; t < unsigned(layout.tracks); t++) {
      const size_t from = t * sideBytes;
      if (from < narrow.size())
        memcpy(&wide[2 * from], &narrow[from], std::min(sideBytes, narrow.size() - from));
    }
    narrow = std::move(wide);
    File(d.file).laidOut = true;
    Learn(d);
    e.file = d.file;
    e.from = 0;
    e.to = DiskBytes(layout);
  } else if (uint8_t status = LayOut(d, layout, e)) {
    return status;
  }
  format = &layout;
  std::vector<byte>& content = File(d.file).content;
  const size_t side = SectorIndex(*format, r.ch, r.dh, 1) * SectorSize;
  memset(&content[side], FillByte, TrackBytes(*format));
  File(d.file).changed = true;
  if (e.file < 0) {
    e.file = d.file;
    e.from = side;
    e.to = side + TrackBytes(*format);
  }
  return ST_OK;
}

// The file becomes a whole disk of `format`: what it holds of sectors of
// that very format stays, the rest is laid down afresh.
uint8_t TInt13Model::LayOut(TModelDrive& d, const TFormatRow& format, TExpect& e) {
  const size_t bytes = DiskBytes(format);
  if (d.state == LOADED && d.geometry == &format && d.size == bytes)
    return ST_OK;
  if (d.state != LOADED) { // a blank disk without a file: the format makes it
    const TLook look = Look(d.place);
    if (look.error != 0 && look.error != ENOENT) {
      Report(d, strerror(look.error));
      return ST_TIMEOUT;
    }
    if (look.error == ENOENT) {
      if (d.place >= FilePlaces) {
        Report(d, strerror(ENOENT));
        return ST_TIMEOUT;
      }
      at[d.place] = NewFile(nullptr, 0, (createdMode & 0222) != 0);
    }
    d.file = at[d.place];
  }
  std::vector<byte>& content = File(d.file).content;
  size_t keep = d.geometry == &format ? (d.size < bytes ? d.size : bytes) : 0;
  keep = keep / SectorSize * SectorSize;
  content.resize(bytes);
  memset(content.data() + keep, FillByte, bytes - keep);
  File(d.file).laidOut = true;
  Learn(d);
  e.file = d.file;
  e.from = 0;
  e.to = bytes;
  return ST_OK;
}
