// SPDX-License-Identifier: MIT
#include "diskops/image.h"
#include "core/msg.h"
#include "platform/bios.h"

bool ImdName(const char* filename) {
  unsigned length = 0;
  while (filename[length] != '\0')
    length++;
  if (length < 4)
    return false;
  const char* end = filename + length - 4;
  return end[0] == '.' && (end[1] | 0x20) == 'i' && (end[2] | 0x20) == 'm' &&
         (end[3] | 0x20) == 'd';
}

TImageKind ImageKindOf(const TDiskJob& job, const char* filename) {
  if (!ImdBuilt)
    return IMAGE_RAW;
  if (job.image != IMAGE_BY_NAME)
    return job.image;
  return ImdName(filename) ? IMAGE_IMD : IMAGE_RAW;
}

int ImdModeOf(const TDiskJob& job, bool askDrive) {
  const uint8_t type = askDrive ? DriveType(uint8_t(job.drive)) : uint8_t(DRIVE_UNKNOWN);
  const int mode = ImdMode(job.format->rate, type);
  if (mode < 0)
    TMsg(ERR_STREAM)
        .Str("An IMD file cannot hold a ")
        .Num(job.format->code)
        .Str(" KB disk: it has no mode for ")
        .Num(job.format->rate)
        .Str(" kbit/s")
        .Nl();
  return mode;
}

TOutcome TImageSink::Create(const TDiskJob& aJob, const char* filename) {
  job = &aJob;
  imd = ImageKindOf(aJob, filename) == IMAGE_IMD;
  if (ImdBuilt && imd && ImdModeOf(aJob, false) < 0)
    return OUTCOME_REFUSED;
  TOutcome opened = CreateImage(filename, file);
  if (opened != OUTCOME_DONE || !ImdBuilt || !imd)
    return opened;
  return ImdWriteHeader(file, aJob.comment, aJob) ? OUTCOME_DONE : OUTCOME_FAILED;
}

unsigned TImageSink::BufferSize() const {
  return ImdBuilt && imd ? ImdBufferSize(*job->format) : TrackBytes(*job->format);
}

unsigned TImageSink::Lead() const {
  return ImdBuilt && imd ? ImdLead(job->format->sectors) : 0;
}

bool TImageSink::PutTrack(int track, int side, PByte buffer, const TSectorData* data) {
  const TFormatRow& format = *job->format;
  unsigned length = TrackBytes(format);
  if (ImdBuilt && imd) {
    // The drive has read a track side by now, so it can tell its type.
    if (!modeKnown)
      mode = uint8_t(ImdModeOf(*job, true));
    modeKnown = true;
    length = ImdBuildTrack(buffer, mode, track, side, format.sectors, data);
  }
  if (file.WriteAll(buffer, length))
    return true;
  FileError("Error while writing output file!\n");
  return false;
}

TOutcome TImageSource::Open(const TDiskJob& job, const char* filename, int writtenDrive) {
  format = job.format;
  name = filename;
  imd = ImageKindOf(job, filename) == IMAGE_IMD;
  return OpenImageForReading(filename, file, writtenDrive);
}

TOutcome TImageSource::Check(PByte scratch) {
  return ImdBuilt && imd ? reader.Open(file, name, *format, scratch) : OUTCOME_DONE;
}

bool TImageSource::GetTrack(int track, int side, PByte buffer, TSectorData* data) {
  if (ImdBuilt && imd)
    return reader.GetTrack(track, side, buffer, data);
  if (!file.ReadAll(buffer, TrackBytes(*format))) {
    FileError("Error while reading input file!\n");
    return false;
  }
  for (int n = 0; n < format->sectors; n++)
    data[n] = DATA_NORMAL;
  return true;
}
