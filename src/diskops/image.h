// SPDX-License-Identifier: MIT
// Image files of either kind, raw or IMD, a track side at a time: what -r
// writes into and -w and -c read from, so that the operations need not know
// which kind they move.
#ifndef VARNOK_DISKOPS_IMAGE_H
#define VARNOK_DISKOPS_IMAGE_H

#include "diskops/imd.h"
#include "diskops/job.h"
#include "diskops/transfer.h"
#include "platform/build.h"

// The bare PC has no files, and leaves IMD out (it still compiles the
// code).
constexpr bool ImdBuilt = FilesBuilt;

// The name ends in .imd, in any case.
bool ImdName(const char* filename);

// The kind of image `filename` is in this job; raw where IMD is left out.
TImageKind ImageKindOf(const TDiskJob& job, const char* filename);

// An image file that a disk is read into.
class TImageSink {
public:
  TImageSink() : job(nullptr), mode(0), modeKnown(false), imd(false) {}
  // As CreateImage; an IMD for a format that IMD cannot hold is refused
  // first, and then neither the file nor the drive is touched.
  TOutcome Create(const TDiskJob& job, const char* filename);
  // Size of the buffer that PutTrack takes, and where in it the track
  // side's sectors go.
  unsigned BufferSize() const;
  unsigned Lead() const;
  // Writes the track side read into buffer + Lead(); `data` tells each
  // sector's state (null: all read whole). The buffer's contents are used
  // up. False, after the message, when the file did not take it.
  bool PutTrack(int track, int side, PByte buffer, const TSectorData* data = nullptr);
  // As TImageFile::Finish.
  bool Finish() { return file.Finish(); }

private:
  TImageFile file;
  const TDiskJob* job;
  uint8_t mode;
  bool modeKnown; // the drive has been asked its type
  bool imd;
};

// The IMD mode of the job's disks: that of the format's data rate, as the
// job's drive reads it once a call has reached it. -1, after one line, for
// a format that IMD has no mode for.
int ImdModeOf(const TDiskJob& job, bool askDrive);

// An image file that a disk is written from or compared with.
class TImageSource {
public:
  TImageSource() : format(nullptr), name(nullptr), imd(false) {}
  // As OpenImageForReading.
  TOutcome Open(const TDiskJob& job, const char* filename, int writtenDrive = -1);
  // Before the disk is touched: an IMD file is read through once with
  // `scratch` (a track side of the job's format) and refused when it does
  // not fit the format. A raw image is done at once.
  TOutcome Check(PByte scratch);
  // Sector n of the track side into buffer + (n - 1) * 512, its state into
  // data[n - 1]; a raw image has all of them. False after the message.
  bool GetTrack(int track, int side, PByte buffer, TSectorData* data);
  bool IsImd() const { return ImdBuilt && imd; }
  bool HasDeleted() const { return ImdBuilt && imd && reader.HasDeleted(); }
  const char* Name() const { return name; }

private:
  TImageFile file;
  TImdReader reader;
  const TFormatRow* format;
  const char* name;
  bool imd;
};

#endif
