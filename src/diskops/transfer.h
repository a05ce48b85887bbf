// SPDX-License-Identifier: MIT
// What the whole-disk operations share: their buffers and image file, and
// the probe read before a walk.
#ifndef VARNOK_DISKOPS_TRANSFER_H
#define VARNOK_DISKOPS_TRANSFER_H

#include "diskops/job.h"
#include "floppy/fdisk.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/text.h"

// A buffer from the platform heap, given back when it goes out of scope.
// When the heap has no room, it prints `shortage` and stays empty.
class TTrackBuffer {
public:
  explicit TTrackBuffer(unsigned size,
                        const char* shortage = "Not enough memory for the track buffer!");
  // Empty until Allocate.
  TTrackBuffer() : data(nullptr) {}
  // False, with `shortage` printed, when the heap has no room.
  bool Allocate(unsigned size, const char* shortage);
  ~TTrackBuffer() {
    if (data != nullptr)
      HeapFree(data);
  }
  TTrackBuffer(const TTrackBuffer&) = delete;
  TTrackBuffer& operator=(const TTrackBuffer&) = delete;

  bool Ok() const { return data != nullptr; }
  PByte Data() const { return data; }

private:
  PByte data;
};

// An open image file, closed when it goes out of scope.
class TImageFile {
public:
  TImageFile() : handle(0), open(false) {}
  ~TImageFile() {
    if (open)
      Files().Close(handle);
  }
  TImageFile(const TImageFile&) = delete;
  TImageFile& operator=(const TImageFile&) = delete;

  // Takes a handle that an open of Files() just returned.
  void Take(TFileHandle file) {
    handle = file;
    open = true;
  }
  // Reads exactly `length` bytes; false when the file ended or failed first.
  bool ReadAll(PByte buffer, unsigned length) {
    return Files().Read(handle, buffer, length) == length;
  }
  bool WriteAll(PCByte buffer, unsigned length) { return Files().Write(handle, buffer, length); }
  TFileHandle Handle() const { return handle; }
  // Closes a file that was written: false, with the message of a failed
  // write, when the close reports a failure.
  bool Finish();

private:
  TFileHandle handle;
  bool open;
};

// A Ctrl-C that cut an open, read or write of the image file short: the
// abort poll takes it as the ESC it stands for and prints its message.
// True when it did, and the operation must stop.
bool FileInterrupted();

// `message` for a read or write of the image file that failed, unless a
// Ctrl-C cut it short: the abort poll after the step speaks for that.
void FileError(const char* message);

// Opens an image file that the operation only reads, with the message of a
// file that cannot be opened: done when it is open. Given `writtenDrive`,
// the drive whose disk is about to be written from the file, the file is
// refused when it is that very disk.
TOutcome OpenImageForReading(const char* filename, TImageFile& file, int writtenDrive = -1);

// Creates an image file for reading a disk into, asking before an existing
// one is emptied: done when it is open; otherwise the drive is left alone.
TOutcome CreateImage(const char* filename, TImageFile& file);

// "80 tracks, 2 sides, 18 sectors", "40 tracks, 1 side, 9 sectors".
void SayGeometry(TText& text, int tracks, int heads, int sectors);

// Before the first write onto a disk that is not formatted first: refused,
// after one line that says what the disk is, when the drive can tell that
// its layout is not that of the run's format.
TOutcome CheckDiskFormat(const TDiskJob& job);

// The one-sector read of head 0, track 1, sector 1 that wakes the drive and
// lets the BIOS find the media; a reset when it fails. Its outcome goes no
// further.
void ProbeRead(TFloppyDisk& disk, PByte buffer);

#endif
