// SPDX-License-Identifier: MIT
// What the whole-disk operations share: their buffers and image file, the
// probe read before a walk, the walk itself and the abort poll.
#ifndef VARNOK_DISKOPS_TRANSFER_H
#define VARNOK_DISKOPS_TRANSFER_H

#include "floppy/fdisk.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/heap.h"

// A buffer from the platform heap, given back when it goes out of scope.
// When the heap has no room, it prints `shortage` and stays empty.
class TTrackBuffer {
public:
  explicit TTrackBuffer(unsigned size,
                        const char* shortage = "Not enough memory for the track buffer!");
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
// file that cannot be opened. False when it is not open. Given
// `writtenDrive`, the drive whose disk is about to be written from the file,
// the file is refused when it is that very disk.
bool OpenImageForReading(const char* filename, TImageFile& file, int writtenDrive = -1);

// Creates an image file for reading a disk into, asking before an existing
// one is emptied. False when the file is not open afterwards; the drive is
// then left alone.
bool CreateImage(const char* filename, TImageFile& file);

// "Internal error: <op>, GetParameter( <code> );"
void InternalError(const char* op, int16_t code);

// The one-sector read of head 0, track 1, sector 1 that wakes the drive and
// lets the BIOS find the media; a reset when it fails. Its outcome goes no
// further.
void ProbeRead(TFloppyDisk& disk, PByte buffer);

// After each track side: takes at most one waiting key and drops it, but ESC
// stops the walk with its message. True when the walk must stop.
bool AbortPoll();

// One step of a walk over the track sides, in image file order.
typedef bool (*TStepFunction)(void* context, int track, int side);

// Walks track 0 upward, side 0 before side 1, with the abort poll after each
// step, up to the first step that fails or an ESC. True when every step ran
// and succeeded.
bool WalkDisk(TActivity activity, int tracks, TStepFunction step, void* context);

#endif
