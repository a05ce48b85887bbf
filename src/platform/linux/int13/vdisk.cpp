// SPDX-License-Identifier: MIT
// A virtual diskette: an image file that behaves like a diskette in a PC
// drive. The file's size tells its format; sectors the format lacks, or the
// file lacks, are not found; a file nobody may write to is a write-protected
// disk; a missing or empty file is a blank disk that formatting lays out,
// but under /dev, where no file is made, a missing one is a drive that does
// not respond.
//
// The file stays open across calls. When the user may have changed disks,
// the next call looks at the path again, so that another file put there is
// another disk.
//
// A watch for disk changes looks at the path alone: no file there is an
// empty drive, and another file there (another inode, as a rename over the
// path or a removal and a new file make) is another disk. A file rewritten
// in place is the same disk, so that a copy still under way is never taken
// for a new one. A file made right after another was removed can get its
// inode number back; where the file system keeps birth times, a new birth
// time tells it apart.
#include "core/bootsector.h"
#include "core/formats.h"
#include "platform/linux/int13/bindings.h"
#include "platform/linux/int13/drive_backend.h"
#include "platform/linux/process/posix_io.h"
#include <bitset>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const byte FillByte = 0xF6; // data of a freshly formatted sector, from the BIOS parameter table
const int DefaultFormatCode = 1440; // the geometry of a damaged disk whose boot sector is no help
const int BlankDiskTracks = 80; // what a blank disk is formatted with when no media type was set
const mode_t AnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;

// Writes made through all the virtual diskettes of the program. Both drives
// may be bound to one file, and then the track sides one knows to be blank
// may have been written through the other: a diskette that finds a write
// it did not make forgets them. A write to another file makes it forget
// them too, which costs no more than writing the fill again.
unsigned long WritesMade = 0;

// The data of a formatted sector.
struct TFill {
  TFill() { memset(sector, FillByte, sizeof sector); }
  byte sector[SectorSize];
};
const TFill Fill;

// Writes `sectors` formatted sectors from byte `at` on: 0 or the errno.
int WriteFill(int fd, off_t at, unsigned sectors) {
  return WriteRepeatedAt(fd, Fill.sector, SectorSize, size_t(sectors) * SectorSize, at).error;
}

enum TOperation { OP_READ, OP_WRITE, OP_FORMAT };

// Every translation of a system error into a BIOS status byte is made here.
uint8_t StatusOf(int error, TOperation operation) {
  switch (error) {
  case ENOENT: // the disk went away from under the call
  case ENOTDIR:
  case EISDIR:
  case ELOOP:
  case ENAMETOOLONG:
  case ENXIO:
  case ENODEV:
  case ESTALE:
    return ST_TIMEOUT;
  case EACCES: // a disk that may be read but not written is write-protected
  case EPERM:
  case EROFS:
    return operation == OP_READ ? ST_TIMEOUT : ST_WRITE_PROTECTED;
  case ENOSPC: // no room for the sector on the medium under the image
  case EDQUOT:
  case EFBIG:
    return ST_SECTOR_NOT_FOUND;
  case EIO:
    return operation == OP_READ ? ST_BAD_CRC : ST_CONTROLLER_FAILED;
  default:
    return ST_UNDEFINED;
  }
}

// One file among those that can be at a path in turn.
struct TFileIdentity {
  dev_t device;
  ino_t inode;
  int64_t bornSeconds; // 0 and 0 where the file system keeps no birth time
  uint32_t bornNanoseconds;
  bool operator==(const TFileIdentity&) const = default;
};

class TVirtualDiskette final : public TDriveBackend {
public:
  TVirtualDiskette(const char* aPath, char aLetter)
      : path(aPath), letter(aLetter), causes(aLetter) {}
  ~TVirtualDiskette() override { Close(); }

  uint8_t Reset() override { return ST_OK; } // nothing to recalibrate
  uint8_t Geometry(TGeometry& g) override;
  uint8_t FormatGeometry(unsigned sectors, TGeometry& g) override;
  uint8_t ReadRun(const TRun& run, PByte data) override;
  uint8_t WriteRun(const TRun& run, PCByte data) override;
  uint8_t FormatSide(const TGeometry& g, uint8_t track, uint8_t head) override;
  uint8_t SetGeometry(const TFormatRow& format) override;
  void DiskMayHaveChanged() override {
    lookAgain = true;
    fresh.reset(); // the same file may hold another disk by now
    causes.DiskMayHaveChanged();
  }
  bool Watch() override;
  TDiskSense Sense() override;

private:
  enum TState {
    UNSEEN,   // no call yet
    MISSING,  // no file at the path: a blank disk
    LOADED,   // the file is open (an empty one is a blank disk too)
    UNUSABLE, // answers like an empty drive
  };

  uint8_t Ready();
  void Examine();
  void Open(const struct stat& seen);
  void Missing();
  void Learn();
  void Eject();
  void Close();
  void Unusable(const char* reason);
  void Report(const char* reason);
  bool SameDisk(const struct stat& seen) const {
    return seen.st_dev == device && seen.st_ino == inode && seen.st_size == size &&
           (seen.st_mode & AnyWriteBit) == writeBits;
  }
  bool Blank() const { return geometry == nullptr; }
  // A track side counted through the disk: its sector, were it the only one.
  static unsigned SideOf(const TFormatRow& format, unsigned track, unsigned head) {
    return SectorIndex(format.sides, 1, track, head, 1);
  }
  uint8_t Transfer(const TRun& run, PByte in, PCByte out);
  uint8_t LayOut(const TFormatRow& format);
  void CheckFresh() {
    if (writesSeen != WritesMade)
      fresh.reset();
    writesSeen = WritesMade;
  }
  // After a write of its own, also one that failed halfway.
  void Wrote() {
    CheckFresh();
    writesSeen = ++WritesMade;
  }
  uint8_t Widen(const TFormatRow& format);

  const std::string path;
  const char letter;
  TDiskCauses causes;
  TState state = UNSEEN;
  bool lookAgain = false;
  bool reported = false; // a binding is reported unusable once only
  int fd = -1;
  // The disk in the drive, valid while LOADED.
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  mode_t writeBits = 0;
  bool writeProtected = false;
  const TFormatRow* geometry = nullptr; // null: blank
  off_t present = 0;                    // whole sectors the file holds
  // Chosen by set media type for the next formats; gone with the disk.
  const TFormatRow* media = nullptr;
  // Track sides that hold nothing but the fill byte since the disk was laid
  // out, so that formatting them writes nothing more; true while no other
  // diskette has written since WritesMade was `writesSeen`.
  std::bitset<MaxTracks * MaxSides> fresh;
  // The watch: the file seen when it began, or none (`out`, and then any
  // file that comes is a new disk).
  bool out = true;
  TFileIdentity watched{};
  unsigned long writesSeen = 0;
};

// The file at `path`, or false for none.
bool Identify(const std::string& path, TFileIdentity& id) {
  struct statx seen;
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &seen) == 0) {
    const bool born = (seen.stx_mask & STATX_BTIME) != 0;
    id = TFileIdentity{makedev(seen.stx_dev_major, seen.stx_dev_minor), ino_t(seen.stx_ino),
                       born ? seen.stx_btime.tv_sec : 0, born ? seen.stx_btime.tv_nsec : 0};
    return true;
  }
  struct stat old; // a kernel or a sandbox without statx, or no file
  if (stat(path.c_str(), &old) != 0)
    return false;
  id = TFileIdentity{old.st_dev, old.st_ino, 0, 0};
  return true;
}

bool TVirtualDiskette::Watch() {
  out = !Identify(path, watched);
  return true;
}

TDiskSense TVirtualDiskette::Sense() {
  TFileIdentity seen;
  if (!Identify(path, seen)) {
    out = true; // taken out: whatever comes next is another disk
    return SENSE_EMPTY;
  }
  return out || !(seen == watched) ? SENSE_CHANGED : SENSE_SAME;
}

// Looks at the binding again when the disk may have changed; then answers
// whether there is a drive to talk to at all.
uint8_t TVirtualDiskette::Ready() {
  if (state == UNSEEN || lookAgain) {
    lookAgain = false;
    Examine();
  }
  return state == UNUSABLE ? ST_TIMEOUT : ST_OK;
}

void TVirtualDiskette::Examine() {
  struct stat seen;
  if (stat(path.c_str(), &seen) != 0) {
    if (errno == ENOENT)
      Missing();
    else
      Unusable(strerror(errno));
    return;
  }
  if (!S_ISREG(seen.st_mode)) {
    Unusable(S_ISDIR(seen.st_mode) ? strerror(EISDIR) : "Not a regular file");
    return;
  }
  if (state == LOADED && SameDisk(seen))
    return;
  Eject();
  Open(seen);
}

void TVirtualDiskette::Open(const struct stat& seen) {
  // Root may write to any file: the mode alone says whether the disk's
  // write-protect tab is open.
  bool writable = (seen.st_mode & AnyWriteBit) != 0;
  const int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK; // no waiting on a FIFO swapped in meanwhile
  int f = open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | flags);
  if (f < 0 && writable && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    writable = false;
    f = open(path.c_str(), O_RDONLY | flags);
  }
  if (f < 0) {
    if (errno == ENOENT)
      Missing();
    else
      Unusable(strerror(errno));
    return;
  }
  fd = f;
  writeProtected = !writable;
  Learn();
}

// No file at the path: a blank disk, or under /dev no disk at all.
void TVirtualDiskette::Missing() {
  if (InDeviceFolder(path.c_str())) {
    Unusable(strerror(ENOENT));
    return;
  }
  if (state != MISSING)
    Eject();
  state = MISSING;
}

// Takes the disk's identity and geometry from the open file.
void TVirtualDiskette::Learn() {
  fresh.reset();
  struct stat seen;
  if (fstat(fd, &seen) != 0) {
    Unusable(strerror(errno));
    return;
  }
  if (!S_ISREG(seen.st_mode)) {
    Unusable(S_ISDIR(seen.st_mode) ? strerror(EISDIR) : "Not a regular file");
    return;
  }
  state = LOADED;
  device = seen.st_dev;
  inode = seen.st_ino;
  size = seen.st_size;
  writeBits = seen.st_mode & AnyWriteBit;
  writeProtected = writeProtected || writeBits == 0;
  present = size / off_t(SectorSize);
  geometry = nullptr;
  if (size == 0)
    return;
  geometry = size <= off_t(UINT32_MAX) ? FormatOfSize(uint32_t(size)) : nullptr;
  if (geometry == nullptr) { // damaged: a size none of the formats has
    byte boot[SectorSize];
    if (ReadFullAt(fd, boot, sizeof boot, 0).done == sizeof boot)
      geometry = FormatOfBootSector(boot);
    if (geometry == nullptr)
      geometry = FormatOfCode(DefaultFormatCode);
  }
}

// The disk leaves the drive, and with it the media type set for it.
void TVirtualDiskette::Eject() {
  Close();
  geometry = nullptr;
  present = 0;
  writeProtected = false;
  media = nullptr;
  fresh.reset();
}

void TVirtualDiskette::Close() {
  if (fd >= 0)
    close(fd);
  fd = -1;
}

void TVirtualDiskette::Unusable(const char* reason) {
  Report(reason);
  Eject();
  state = UNUSABLE;
}

// "Drive A: PATH: REASON", once.
void TVirtualDiskette::Report(const char* reason) {
  if (!reported)
    DriveSays(letter, path + ": " + reason);
  reported = true;
}

uint8_t TVirtualDiskette::Geometry(TGeometry& g) {
  if (uint8_t status = Ready())
    return status;
  if (Blank())
    return ST_NO_ADDRESS_MARK;
  g = GeometryOf(*geometry);
  return ST_OK;
}

uint8_t TVirtualDiskette::FormatGeometry(unsigned sectors, TGeometry& g) {
  if (uint8_t status = Ready())
    return status;
  const TFormatRow* format = media      ? media
                             : !Blank() ? geometry
                                        : FormatOfGeometry(BlankDiskTracks, int(sectors));
  if (format == nullptr)
    return ST_BAD_COMMAND;
  // The controller formats whichever head it is told: head 1 of a
  // single-sided disk is there to be formatted, and widens the disk.
  const TFormatRow* both = FormatOfGeometry(format->tracks, format->sectors, 2);
  g = GeometryOf(both != nullptr ? *both : *format);
  return ST_OK;
}

// One pread or pwrite for the whole run, so a track side costs one call.
// The drive stops at the first sector that the file lacks.
uint8_t TVirtualDiskette::Transfer(const TRun& run, PByte in, PCByte out) {
  const off_t at = ImageOffset(*geometry, run.track, run.head, run.sector);
  const off_t first = SectorIndex(*geometry, run.track, run.head, run.sector);
  const unsigned moving =
      first >= present ? 0 : unsigned(present - first < run.count ? present - first : run.count);
  if (moving > 0) {
    const size_t length = size_t(moving) * SectorSize;
    const TIoResult io =
        in != nullptr ? ReadFullAt(fd, in, length, at) : WriteFullAt(fd, out, length, at);
    if (io.error != 0)
      return StatusOf(io.error, in != nullptr ? OP_READ : OP_WRITE);
    if (io.done < length) // the file was cut short by someone else meanwhile
      return ST_SECTOR_NOT_FOUND;
  }
  return moving == run.count ? ST_OK : ST_SECTOR_NOT_FOUND;
}

uint8_t TVirtualDiskette::ReadRun(const TRun& run, PByte data) {
  return Transfer(run, data, nullptr);
}

uint8_t TVirtualDiskette::WriteRun(const TRun& run, PCByte data) {
  if (writeProtected) // the drive senses the tab before it looks for a sector
    return causes.WriteProtected();
  fresh.reset(SideOf(*geometry, run.track, run.head));
  const uint8_t status = Transfer(run, nullptr, data);
  Wrote();
  return status;
}

uint8_t TVirtualDiskette::SetGeometry(const TFormatRow& format) {
  if (uint8_t status = Ready())
    return status;
  media = &format;
  return ST_OK;
}

// Makes the file a whole disk of `format`. Sectors laid down under the same
// geometry stay; under another one they would lie where no sector of the new
// geometry is, so the whole disk is laid down afresh. Every byte laid down
// here is written once, and formatting it again writes nothing more.
uint8_t TVirtualDiskette::LayOut(const TFormatRow& format) {
  const off_t bytes = off_t(DiskBytes(format));
  if (state == LOADED && geometry == &format && size == bytes)
    return ST_OK;
  if (fd < 0) {
    const int f = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (f < 0) {
      const int error = errno;
      Report(strerror(error));
      return StatusOf(error, OP_FORMAT);
    }
    fd = f;
  }
  const off_t keep =
      geometry == &format ? (size < bytes ? size : bytes) / off_t(SectorSize) * SectorSize : 0;
  int error = WriteFill(fd, keep, unsigned((bytes - keep) / off_t(SectorSize)));
  if (error == 0 && ftruncate(fd, bytes) != 0)
    error = errno;
  Wrote();
  Learn(); // whatever the file has become, also after a failure
  if (error != 0)
    return StatusOf(error, OP_FORMAT);
  if (state != LOADED)
    return ST_TIMEOUT;
  const off_t side = off_t(TrackBytes(format));
  for (unsigned s = 0; s < DiskSides(format); s++)
    fresh[s] = off_t(s) * side >= keep;
  return ST_OK;
}

// A single-sided disk becomes the double-sided `format` of its tracks and
// sectors: each track's head 0 moves to its place in the larger file, last
// track first, so that nothing is overwritten before it is moved, and head 1
// is laid down behind it.
uint8_t TVirtualDiskette::Widen(const TFormatRow& format) {
  const TFormatRow& narrow = *geometry;
  const size_t side = TrackBytes(format);
  std::bitset<MaxTracks* MaxSides> wasFresh = fresh;
  byte data[MaxSectors * SectorSize];
  int error = ftruncate(fd, off_t(DiskBytes(format))) == 0 ? 0 : errno;
  for (int track = format.tracks; error == 0 && track-- > 0;) {
    const off_t from = ImageOffset(narrow, track, 0, 1), to = ImageOffset(format, track, 0, 1);
    const TIoResult in = ReadFullAt(fd, data, side, from);
    if (in.error != 0 || in.done < side) { // cut short: what is missing is formatted
      error = in.error;
      memset(data + in.done, FillByte, side - in.done);
    }
    if (error == 0)
      error = WriteFullAt(fd, data, side, to).error;
    if (error == 0)
      error = WriteFill(fd, to + off_t(side), unsigned(format.sectors));
  }
  Learn();
  if (error != 0)
    return StatusOf(error, OP_FORMAT);
  if (state != LOADED || geometry != &format)
    return ST_TIMEOUT;
  for (unsigned track = 0; track < unsigned(format.tracks); track++) {
    fresh[SideOf(format, track, 0)] = wasFresh[SideOf(narrow, track, 0)];
    fresh[SideOf(format, track, 1)] = true;
  }
  return ST_OK;
}

uint8_t TVirtualDiskette::FormatSide(const TGeometry& g, uint8_t track, uint8_t head) {
  if (writeProtected)
    return causes.WriteProtected();
  const TFormatRow* media = FormatOf(g);
  if (media == nullptr) // FormatGeometry reports the formats of the table only
    return ST_BAD_COMMAND;
  const TFormatRow* before = state == LOADED && !Blank() ? geometry : nullptr;
  const TFormatRow& format = LayoutAfterFormat(*media, before, head);
  const bool widen = before != nullptr && before->sides == 1 && format.sides == 2 &&
                     before->tracks == format.tracks && before->sectors == format.sectors;
  if (uint8_t status = widen ? Widen(format) : LayOut(format))
    return status;
  const unsigned side = SideOf(format, track, head);
  CheckFresh();
  if (fresh[side]) {
    fresh.reset(side);
    return ST_OK;
  }
  const int error = WriteFill(fd, ImageOffset(format, track, head, 1), unsigned(format.sectors));
  Wrote();
  return error != 0 ? StatusOf(error, OP_FORMAT) : uint8_t(ST_OK);
}

} // namespace

TDriveBackend* MakeVirtualDiskette(const char* path, char letter) {
  return new TVirtualDiskette(path, letter);
}
