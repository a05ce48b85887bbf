// SPDX-License-Identifier: MIT
// What INT 13h answers with virtual diskettes behind it, worked out from the
// written rules alone: those of platform/bios.h for every call, and those of
// a virtual diskette (an image file that behaves like a disk in a drive:
// its size tells its format, a damaged size the boot sector or 1.44 MB, a
// file nobody may write to is write-protected, a missing or empty file is a
// blank disk that a format lays out whole; the file is looked at again only
// when the user may have changed disks).
//
// The model keeps its own copy of every file a drive may reach, by inode,
// so that both drives bound to one file, and a disk swapped under a drive
// that was not told, are followed as the files themselves go.
#ifndef VARNOK_FUZZ_INT13_MODEL_H
#define VARNOK_FUZZ_INT13_MODEL_H

#include "core/formats.h"
#include "platform/bios.h"
#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

// The places a drive may be bound to.
enum TPlace {
  PLACE_DISK,       // disk.img
  PLACE_OTHER,      // other.img
  PLACE_LINK,       // link.img, made as a hard link to disk.img
  PLACE_FOLDER,     // a directory
  PLACE_NO_FOLDER,  // a file in a directory that is not there
  PLACE_UNDER_FILE, // a file "in" disk.img, as if it were a directory
  PLACE_EMPTY,      // no binding: a drive without a disk
  PLACE_COUNT
};
constexpr int FilePlaces = 3; // the first ones, which hold a file or none

struct TModelFile {
  std::vector<byte> content;
  bool writable; // a write bit in its mode
  bool changed;  // by a call, since it was made
  bool laidOut;  // by a format in this input
};

// What a call must come out as.
struct TExpect {
  bool known;     // false: the rules leave it open (see TModelDrive::lost)
  uint8_t status; // when known
  size_t window;  // bytes of ES:BX the call may touch (when unknown: all it names)
  size_t moved;   // of those, bytes read into it or written from it
  int source;     // the file a read moves them from, at byte `at`
  size_t at;
  int file;        // the file a write or format changes, or -1
  size_t from, to; // the part of it that changes
  int on;          // the file of the disk the call found in the drive, or -1
};

class TInt13Model {
public:
  // A new input: no file, drives bound to `places`, unseen.
  void Start(const TPlace places[2], const std::string paths[PLACE_COUNT]);

  // The files, as the model has them; Set* also change what is at a place.
  int NewFile(const byte* data, size_t size, bool writable);
  void Put(TPlace place, int file) { at[place] = file; } // -1: nothing there
  int At(TPlace place) const { return at[place]; }
  TModelFile& File(int file) { return files[size_t(file)]; }
  int Files() const { return int(used); }

  // The call with `fields` (AL of them, for a format) and `data` (for a
  // write), worked out and applied to the model.
  TExpect Call(const TRegs& regs, const byte* fields, const byte* data);
  void DisksMayHaveChanged();
  // The reports a drive makes on the console, as they must read.
  const std::string& Reports() const { return reports; }
  // A drive whose state the rules leave open, from a call on.
  bool Lost(int drive) const { return drives[drive].lost; }
  // The sectors of a track side of the disk in the drive as it last saw it,
  // or of the format it would lay down: the count of a whole-side call.
  unsigned SideSectors(int drive) const;

  mode_t createdMode = 0644; // of a file a format creates

private:
  enum TState { UNSEEN, MISSING, LOADED, UNUSABLE };
  struct TModelDrive {
    TPlace place;
    TState state;
    bool lookAgain, reported;
    // The file the drive has open changed its size under it: what the
    // drive does then is in no rule, and the model stops predicting it.
    bool lost;
    int file;      // while LOADED
    size_t size;   // as learned
    bool writeBit; // as learned
    bool writeProtected;
    bool protectedSaid;         // its cause line, once until the disks may have changed
    const TFormatRow* geometry; // null: blank
    const TFormatRow* media;    // set by 18h, gone with the disk
  };
  struct TLook {
    int error; // errno of the lookup, 0 when something is there
    bool folder;
    int file;
  };

  TLook Look(TPlace place) const;
  // ST_WRITE_PROTECTED, after the drive's cause line the first time.
  uint8_t Protected(TModelDrive& d);
  uint8_t Ready(TModelDrive& d);
  void Examine(TModelDrive& d);
  void Learn(TModelDrive& d);
  void Eject(TModelDrive& d);
  void Report(TModelDrive& d, const char* reason);
  uint8_t Transfer(TModelDrive& d, const TRegs& regs, const byte* data, TExpect& e);
  uint8_t Format(TModelDrive& d, const TRegs& regs, const byte* fields, TExpect& e);
  uint8_t LayOut(TModelDrive& d, const TFormatRow& format, TExpect& e);
  // True when the call cannot be predicted for this drive; marks it lost.
  bool Unpredictable(TModelDrive& d);

  std::vector<TModelFile> files; // the first `used` of them; the rest keep their storage
  size_t used = 0;
  int at[FilePlaces];
  TModelDrive drives[2];
  std::string paths[PLACE_COUNT];
  std::string reports;
};

#endif
