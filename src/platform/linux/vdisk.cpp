// SPDX-License-Identifier: MIT
// A virtual diskette: an image file that behaves like a diskette in a PC
// drive. The file's size tells its format; sectors the format lacks, or the
// file lacks, are not found; a file nobody may write to is a write-protected
// disk; a missing or empty file is a blank disk that formatting lays out.
//
// The file stays open across calls. Whenever the user may have changed
// disks (a key was read) or the drive sat idle for a while, the next call
// looks at the path again, so that another file put there is another disk.
#include "core/formats.h"
#include "floppy/fdisk.h"
#include "platform/console.h"
#include "platform/linux/drive_backend.h"
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

typedef TFloppyDisk T;
typedef std::chrono::steady_clock TClock;

const byte FillByte =
    0xF6; // data byte of a freshly formatted sector, from the BIOS parameter table
const int DefaultFormatCode = 1440; // the geometry of a damaged disk whose boot sector is no help
const int BlankDiskTracks = 80; // what a blank disk is formatted with when no media type was set
const mode_t AnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;
// A drive left alone this long may have had its disk changed: no program
// walking a disk pauses that long between two calls.
const auto IdleRecheck = std::chrono::seconds(1);

// Boot sector fields that tell the disk's geometry (little-endian words).
const unsigned BpbBytesPerSector = 0x0B;
const unsigned BpbTotalSectors = 0x13;
const unsigned BpbSectorsPerTrack = 0x18;
const unsigned BpbHeads = 0x1A;

enum TOperation { OP_OPEN, OP_READ, OP_WRITE, OP_FORMAT };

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
    return T::DRIVE_DOESNT_RESPOND;
  case EACCES: // a disk that may be read but not written is write-protected
  case EPERM:
  case EROFS:
    return operation == OP_WRITE || operation == OP_FORMAT ? T::WRITE_PROTECTED
                                                           : T::DRIVE_DOESNT_RESPOND;
  case ENOSPC: // no room for the sector on the medium under the image
  case EDQUOT:
  case EFBIG:
    return T::SECTOR_NOT_FOUND;
  case EIO:
    return operation == OP_READ ? T::READ_ERROR : T::CONTROLLER_FAILURE;
  default:
    return T::BIOS_FAILURE;
  }
}

const TFormatRow* FormatOf(int tracks, int sectors) {
  for (const TFormatRow& row : FormatTable)
    if (row.tracks == tracks && row.sectors == sectors)
      return &row;
  return nullptr;
}

const TFormatRow* FormatOfCode(int code) {
  for (const TFormatRow& row : FormatTable)
    if (row.code == code)
      return &row;
  return nullptr;
}

const TFormatRow* FormatOfSize(off_t size) {
  for (const TFormatRow& row : FormatTable)
    if (off_t(DiskBytes(row)) == size)
      return &row;
  return nullptr;
}

unsigned Word(const byte* sector, unsigned at) {
  return sector[at] | unsigned(sector[at + 1]) << 8;
}

// The format a boot sector's parameter block describes, if it is one of ours.
const TFormatRow* FormatOfBootSector(const byte* sector) {
  unsigned sectors = Word(sector, BpbSectorsPerTrack), heads = Word(sector, BpbHeads);
  if (Word(sector, BpbBytesPerSector) != SectorSize || heads != unsigned(Sides) || sectors == 0)
    return nullptr;
  const unsigned total = Word(sector, BpbTotalSectors), perCylinder = heads * sectors;
  if (total % perCylinder != 0)
    return nullptr;
  return FormatOf(int(total / perCylinder), int(sectors));
}

// pread and pwrite until all is moved, the file ends (reading) or an error
// comes; `error` is 0 unless one came.
struct TIo {
  size_t done;
  int error;
};

TIo ReadAt(int fd, byte* data, size_t length, off_t at) {
  TIo io = {0, 0};
  while (io.done < length) {
    ssize_t n = pread(fd, data + io.done, length - io.done, at + off_t(io.done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      io.error = errno;
    if (n <= 0)
      break;
    io.done += size_t(n);
  }
  return io;
}

TIo WriteAt(int fd, const byte* data, size_t length, off_t at) {
  TIo io = {0, 0};
  while (io.done < length) {
    ssize_t n = pwrite(fd, data + io.done, length - io.done, at + off_t(io.done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      io.error = n < 0 ? errno : EIO;
      break;
    }
    io.done += size_t(n);
  }
  return io;
}

class TVirtualDiskette final : public TDriveBackend {
public:
  TVirtualDiskette(const char* aPath, char aLetter) : path(aPath), letter(aLetter) {}
  ~TVirtualDiskette() override { Close(); }

  uint8_t Reset() override { return T::NO_ERROR; } // nothing to recalibrate
  uint8_t Read(const TDiskRequest& request) override;
  uint8_t Write(const TDiskRequest& request) override;
  uint8_t Format(const TDiskRequest& request) override;
  uint8_t SetMedia(uint8_t maxTrack, uint8_t sectors) override;
  void MediaMayHaveChanged() override { lookAgain = true; }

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
  unsigned PresentRun(const TDiskRequest& request) const;
  off_t Offset(unsigned track, unsigned head, unsigned sector) const {
    return (off_t(track * Sides + head) * geometry->sectors + sector - 1) * SectorSize;
  }
  uint8_t Transfer(const TDiskRequest& request, TOperation operation);
  uint8_t LayOut(const TFormatRow& format);

  const std::string path;
  const char letter;
  TState state = UNSEEN;
  bool lookAgain = false;
  TClock::time_point lastCall;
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
};

// Looks at the binding again when the disk may have changed; then answers
// whether there is a drive to talk to at all.
uint8_t TVirtualDiskette::Ready() {
  const TClock::time_point now = TClock::now();
  if (state == UNSEEN || lookAgain || now - lastCall > IdleRecheck) {
    lookAgain = false;
    Examine();
  }
  lastCall = now;
  return state == UNUSABLE ? T::DRIVE_DOESNT_RESPOND : T::NO_ERROR;
}

void TVirtualDiskette::Examine() {
  struct stat seen;
  if (stat(path.c_str(), &seen) != 0) {
    if (errno == ENOENT) {
      if (state != MISSING)
        Eject();
      state = MISSING;
    } else {
      Unusable(strerror(errno));
    }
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
    if (errno == ENOENT) {
      state = MISSING;
      return;
    }
    Unusable(strerror(errno));
    return;
  }
  fd = f;
  writeProtected = !writable;
  Learn();
}

// Takes the disk's identity and geometry from the open file.
void TVirtualDiskette::Learn() {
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
  geometry = FormatOfSize(size);
  if (geometry == nullptr) { // damaged: a size none of the formats has
    byte boot[SectorSize];
    if (ReadAt(fd, boot, sizeof boot, 0).done == sizeof boot)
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

void TVirtualDiskette::Report(const char* reason) {
  if (reported)
    return;
  reported = true;
  const std::string line = std::string("Drive ") + letter + ": " + path + ": " + reason + "\n";
  ConWrite(ERR_STREAM, line.c_str(), unsigned(line.size()));
}

// How many sectors from the first one on the disk has, up to the count:
// the drive stops at the first sector it cannot find.
unsigned TVirtualDiskette::PresentRun(const TDiskRequest& request) const {
  const unsigned sectors = unsigned(geometry->sectors);
  if (request.head >= Sides || request.track >= geometry->tracks || request.sector == 0 ||
      request.sector > sectors)
    return 0;
  const off_t first = Offset(request.track, request.head, request.sector) / off_t(SectorSize);
  if (first >= present)
    return 0;
  const unsigned onTrack = std::min(unsigned(request.count), sectors - request.sector + 1);
  return unsigned(std::min(off_t(onTrack), present - first));
}

// One pread or pwrite for the whole run, so a track side costs one call.
uint8_t TVirtualDiskette::Transfer(const TDiskRequest& request, TOperation operation) {
  const unsigned run = PresentRun(request);
  if (run > 0) {
    const size_t length = size_t(run) * SectorSize;
    const off_t at = Offset(request.track, request.head, request.sector);
    const TIo io = operation == OP_READ ? ReadAt(fd, request.buffer, length, at)
                                        : WriteAt(fd, request.buffer, length, at);
    if (io.error != 0)
      return StatusOf(io.error, operation);
    if (io.done < length) // the file was cut short by someone else meanwhile
      return T::SECTOR_NOT_FOUND;
  }
  return run == request.count ? T::NO_ERROR : T::SECTOR_NOT_FOUND;
}

uint8_t TVirtualDiskette::Read(const TDiskRequest& request) {
  if (uint8_t status = Ready())
    return status;
  if (Blank())
    return T::NO_ADRESS_MARK;
  return Transfer(request, OP_READ);
}

uint8_t TVirtualDiskette::Write(const TDiskRequest& request) {
  if (uint8_t status = Ready())
    return status;
  if (writeProtected) // the drive senses the tab before it looks for a sector
    return T::WRITE_PROTECTED;
  if (Blank())
    return T::NO_ADRESS_MARK;
  return Transfer(request, OP_WRITE);
}

uint8_t TVirtualDiskette::SetMedia(uint8_t maxTrack, uint8_t sectors) {
  if (uint8_t status = Ready())
    return status;
  const TFormatRow* format = FormatOf(maxTrack + 1, sectors);
  if (format == nullptr)
    return T::UNKNOWN_COMMAND;
  media = format;
  return T::NO_ERROR;
}

// Makes the file a whole disk of `format`. Sectors laid down under the same
// geometry stay; under another one they would lie where no sector of the new
// geometry is, so the whole disk is laid down afresh.
uint8_t TVirtualDiskette::LayOut(const TFormatRow& format) {
  const off_t bytes = off_t(DiskBytes(format));
  if (state == LOADED && geometry == &format && size == bytes)
    return T::NO_ERROR;
  if (fd < 0) {
    const int f = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (f < 0) {
      const int error = errno;
      Report(strerror(error));
      return StatusOf(error, OP_FORMAT);
    }
    fd = f;
  }
  const off_t keep = geometry == &format ? std::min(size, bytes) / SectorSize * SectorSize : 0;
  const std::vector<byte> fill(size_t(bytes - keep), FillByte);
  int error = WriteAt(fd, fill.data(), fill.size(), keep).error;
  if (error == 0 && ftruncate(fd, bytes) != 0)
    error = errno;
  Learn(); // whatever the file has become, also after a failure
  if (error != 0)
    return StatusOf(error, OP_FORMAT);
  return state == LOADED ? T::NO_ERROR : T::DRIVE_DOESNT_RESPOND;
}

// Only the address fields are checked: the image has no room for anything
// else they say, and the data of every sector is the fill byte.
bool FieldsValid(const TDiskRequest& request) {
  uint64_t seen = 0; // bit n: sector n + 1 has its field
  for (unsigned i = 0; i < request.count; i++) {
    TFloppyDisk::TFormBuffer field;
    memcpy(&field, request.buffer + i * sizeof field, sizeof field);
    if (field.cylinder != request.track || field.side != request.head || field.sector == 0 ||
        field.sector > request.count || field.BytesPerSector != TFloppyDisk::B512)
      return false;
    const uint64_t bit = uint64_t(1) << (field.sector - 1);
    if (seen & bit)
      return false;
    seen |= bit;
  }
  return true;
}

uint8_t TVirtualDiskette::Format(const TDiskRequest& request) {
  if (uint8_t status = Ready())
    return status;
  if (writeProtected)
    return T::WRITE_PROTECTED;
  const TFormatRow* format = media      ? media
                             : !Blank() ? geometry
                                        : FormatOf(BlankDiskTracks, request.count);
  if (format == nullptr || request.count != format->sectors || !FieldsValid(request))
    return T::UNKNOWN_COMMAND;
  if (request.head >= Sides || request.track >= format->tracks) // no such track side
    return T::SECTOR_NOT_FOUND;
  if (uint8_t status = LayOut(*format))
    return status;
  const std::vector<byte> fill(size_t(format->sectors) * SectorSize, FillByte);
  const TIo io = WriteAt(fd, fill.data(), fill.size(), Offset(request.track, request.head, 1));
  if (io.error != 0)
    return StatusOf(io.error, OP_FORMAT);
  return T::NO_ERROR;
}

} // namespace

TDriveBackend* MakeVirtualDiskette(const char* path, char letter) {
  return new TVirtualDiskette(path, letter);
}
