// SPDX-License-Identifier: MIT
// What stands behind one drive of the INT 13h stand-in: a virtual diskette
// (an image file), a real floppy drive (behind the Linux floppy driver, or a
// USB floppy drive), another block device of a floppy's size, or an empty
// drive. A backend offers primitives only. The dispatcher (bios_linux.cpp)
// decodes every call, checks it once against the rules of platform/bios.h
// and the backend's geometry, and asks for nothing but what those rules let
// through: a run that lies on one track side of the disk, a format of a
// whole track side with sound address fields, a geometry of the format
// table.
#ifndef VARNOK_PLATFORM_LINUX_INT13_DRIVE_BACKEND_H
#define VARNOK_PLATFORM_LINUX_INT13_DRIVE_BACKEND_H

#include "core/formats.h"
#include "platform/bios.h"
#include <string>

// The layout of the disk in a drive, or of the one a format lays down.
struct TGeometry {
  unsigned tracks;  // per side
  unsigned heads;   // 1 or 2
  unsigned sectors; // per track side, at most 255
};

// The geometry of a format of the table, and the format of a geometry (null
// for one of no format).
inline TGeometry GeometryOf(const TFormatRow& format) {
  return TGeometry{unsigned(format.tracks), unsigned(format.sides), unsigned(format.sectors)};
}
inline const TFormatRow* FormatOf(const TGeometry& g) {
  return FormatOfGeometry(int(g.tracks), int(g.sectors), int(g.heads));
}

// The layout of a disk once head `head` of one of its tracks is formatted
// under media type `media`, `disk` being its layout before (null: none), by
// the rule of platform/bios.h for one-sided formats.
inline const TFormatRow& LayoutAfterFormat(const TFormatRow& media, const TFormatRow* disk,
                                           unsigned head) {
  if (disk != nullptr && disk->tracks == media.tracks && disk->sectors == media.sectors) {
    const TFormatRow* both = FormatOfGeometry(disk->tracks, disk->sectors, 2);
    return disk->sides == 1 && head == 1 && both != nullptr ? *both : *disk;
  }
  const TFormatRow* single = FormatOfGeometry(media.tracks, media.sectors, 1);
  return head == 0 && single != nullptr ? *single : media;
}

// Consecutive sectors of one track side, all of which the disk has.
struct TRun {
  uint8_t track;
  uint8_t head;
  uint8_t sector; // the first, counted from 1
  uint8_t count;  // at least 1
};

// Whether a drive can lay down a format, as far as it tells.
enum TCanFormat { FORMATS_UNKNOWN, FORMATS_YES, FORMATS_NO };

// Every primitive returns a status of platform/bios.h: ST_OK, or why not.
class TDriveBackend {
public:
  virtual ~TDriveBackend() = default;

  // 00h: brings the drive to a known state; needs no disk.
  virtual uint8_t Reset() = 0;
  // The geometry of the disk in the drive, for reading and writing:
  // ST_TIMEOUT without a disk, ST_NO_ADDRESS_MARK for an unformatted one.
  virtual uint8_t Geometry(TGeometry& geometry) = 0;
  // That geometry was found by the start of track 0 alone.
  virtual bool GeometryByTrackZero() const { return false; }
  // The geometry a format of `sectors` sectors per track side lays down:
  // that of the media type set last, else that of the disk; a backend may
  // choose one by `sectors` for a disk that has none (a blank image file).
  virtual uint8_t FormatGeometry(unsigned sectors, TGeometry& geometry) {
    (void)sectors;
    return Geometry(geometry);
  }
  // 02h and 03h on a run inside the geometry just reported. A disk that
  // lacks a sector of the run (a cut image file) moves the sectors before
  // it and answers ST_SECTOR_NOT_FOUND.
  virtual uint8_t ReadRun(const TRun& run, PByte data) = 0;
  virtual uint8_t WriteRun(const TRun& run, PCByte data) = 0;
  // 05h: lays down every sector of one track side of `geometry`, the one
  // FormatGeometry has just reported, each filled with F6h. The address
  // fields have been checked against it; the order of the sectors on the
  // track is the backend's.
  virtual uint8_t FormatSide(const TGeometry& geometry, uint8_t track, uint8_t head) = 0;
  // 18h: prepares the drive for formatting `format`. On success
  // FormatGeometry reports the geometry of `format` from then on, until the
  // media type is set again or the disk changes (a backend that cannot tell
  // whether the disk is another one after DiskMayHaveChanged takes it to
  // be). The disk is not touched, though reading may go by that geometry
  // too where the drive holds one for both (the floppy driver). A failure
  // changes nothing: ST_MEDIA_UNSUPPORTED when the drive cannot format
  // `format` at all (a floppy drive of another type), ST_BAD_COMMAND when
  // the drive or the disk in it does not take it otherwise, ST_WRITE_PROTECTED for a disk that is
  // not to be changed (a mounted one), ST_TIMEOUT when the drive does not answer or must see a disk
  // to answer and has none, or what the drive failed with.
  virtual uint8_t SetGeometry(const TFormatRow& format) = 0;
  // Whether the drive can format `format`, for a drive that lists what it
  // can do (a USB floppy drive); FORMATS_UNKNOWN for the others.
  virtual TCanFormat CanFormat(const TFormatRow& format) {
    (void)format;
    return FORMATS_UNKNOWN;
  }
  // The run works on disks of `format` from now on. A drive that must be
  // told a disk's layout to read it, where it cannot find it by itself
  // (the floppy driver), takes it from here.
  virtual void UseFormat(const TFormatRow& format) { (void)format; }
  // The user may have changed disks since the last call.
  virtual void DiskMayHaveChanged() {}
  // The watch for disk changes of platform/bios.h: false, and SENSE_UNKNOWN,
  // for a drive that cannot tell one.
  virtual bool Watch() { return false; }
  virtual TDiskSense Sense() { return SENSE_UNKNOWN; }
  // The kind of drive, a TDriveType of platform/bios.h, as far as the
  // system tells it.
  virtual uint8_t DriveType() { return DRIVE_UNKNOWN; }
};

// The backends, each for the binding `path` of drive `letter` ('A' or 'B').
// A binding that cannot be used is reported once, in one line of
// DriveSays, and then answers like an empty drive.
TDriveBackend* MakeVirtualDiskette(const char* path, char letter);
TDriveBackend* MakeFloppyDevice(const char* path, char letter);
// A block device that the floppy driver does not own: a USB floppy drive
// (`ufi`), or another block device, used only when its size is a format's.
TDriveBackend* MakeBlockDevice(const char* path, char letter, bool ufi);
// The empty binding of drive `letter`, which says "no disk"; without a
// letter, a drive that nothing is bound to and that says nothing.
TDriveBackend* MakeEmptyDrive(char letter);
TDriveBackend* MakeEmptyDrive();

// "Drive A: LINE" on the error stream: every line a backend says.
void DriveSays(char letter, const std::string& line);

// The causes of a failure that the drive alone knows and the program's own
// message ("Error writing side 0, track 0") does not name: each is said in
// one line of DriveSays before that message, once per disk. The next disk
// may be in the same state or not, so after DiskMayHaveChanged each is said
// again when it is met again.
class TDiskCauses {
public:
  explicit TDiskCauses(char aLetter) : letter(aLetter) {}
  // "no disk": ST_TIMEOUT.
  uint8_t NoDisk();
  // "the disk is write-protected": ST_WRITE_PROTECTED.
  uint8_t WriteProtected();
  void DiskMayHaveChanged() { noDiskSaid = protectedSaid = false; }

private:
  const char letter;
  bool noDiskSaid = false, protectedSaid = false;
};

#endif
