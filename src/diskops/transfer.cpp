// SPDX-License-Identifier: MIT
#include "diskops/transfer.h"
#include "core/msg.h"
#include "diskops/walk.h"
#include "platform/keyboard.h"

TTrackBuffer::TTrackBuffer(unsigned size, const char* shortage) : data(nullptr) {
  Allocate(size, shortage);
}

bool TTrackBuffer::Allocate(unsigned size, const char* shortage) {
  data = HeapAlloc(size);
  if (data == nullptr)
    ErrLine(shortage);
  return data != nullptr;
}

bool TImageFile::Finish() {
  open = false;
  if (Files().Close(handle))
    return true;
  ErrText("Error while writing output file!\n");
  return false;
}

bool FileInterrupted() {
  return Files().Interrupted() && AbortPoll();
}

void FileError(const char* message) {
  if (!Files().Interrupted())
    ErrText(message);
}

TOutcome OpenImageForReading(const char* filename, TImageFile& file, int writtenDrive) {
  TFileHandle handle;
  const char* reason;
  TOutcome outcome = OUTCOME_FAILED;
  switch (Files().OpenRead(filename, handle)) {
  case OPEN_OK:
    file.Take(handle);
    reason = writtenDrive >= 0 ? Files().DiskOf(handle, writtenDrive) : nullptr;
    if (reason == nullptr)
      return OUTCOME_DONE;
    outcome = OUTCOME_REFUSED;
    break;
  case OPEN_MISSING:
    TMsg(ERR_STREAM).Str("File ").Str(filename).Str(" does not exist!\n");
    return OUTCOME_FAILED;
  default:
    if (FileInterrupted())
      return OUTCOME_ABORTED;
    reason = Files().LastError();
    break;
  }
  TMsg(ERR_STREAM).Str("Cannot open ").Str(filename).Str(": ").Str(reason).Nl();
  return outcome;
}

namespace {

void CannotCreate(const char* filename) {
  TMsg(ERR_STREAM).Str("Cannot create ").Str(filename).Str(": ").Str(Files().LastError()).Nl();
}

} // namespace

TOutcome CreateImage(const char* filename, TImageFile& file) {
  TFileHandle handle;
  TOpenResult result = Files().CreateNew(filename, handle);
  if (result == OPEN_EXISTS) {
    TMsg(ERR_STREAM).Str("File ").Str(filename).Str(" already exists. Shall I overwrite it? (y/N)");
    byte ch = ReadKey();
    if (ch == 0) {
      ReadKey(); // second code of an extended key
      ch = 'n';
    }
    if (ch != 'Y' && ch != 'y') {
      ErrText("No\n");
      return OUTCOME_FAILED;
    }
    ErrText("Yes\n");
    result = Files().CreateOrEmpty(filename, handle);
  }
  if (result != OPEN_OK) {
    if (FileInterrupted())
      return OUTCOME_ABORTED;
    CannotCreate(filename);
    return result == OPEN_IS_DISK ? OUTCOME_REFUSED : OUTCOME_FAILED;
  }
  file.Take(handle);
  return OUTCOME_DONE;
}

void SayGeometry(TText& text, int tracks, int heads, int sectors) {
  text.Num(tracks).Str(" tracks, ").Num(heads).Str(heads == 1 ? " side, " : " sides, ");
  text.Num(sectors).Str(" sectors");
}

TOutcome CheckDiskFormat(const TDiskJob& job) {
  const TFormatRow& format = *job.format;
  TDiskLayout disk;
  // A PC BIOS cannot tell the layout: the 16-bit programs leave the check
  // out, and the room it takes with it. A single-sided format is head 0 of
  // a double-sided disk of its tracks and sectors, as a drive reads it.
  if (!LayoutKnowable || !DiskLayout(uint8_t(job.drive), disk) ||
      (disk.tracks == format.tracks && disk.heads >= format.sides &&
       disk.sectors == format.sectors))
    return OUTCOME_DONE;
  TMsg m(ERR_STREAM);
  m.Str("Drive ").Chr(char('A' + job.drive)).Str(": holds a ");
  const TFormatRow* other = FormatOfGeometry(disk.tracks, disk.sectors, disk.heads);
  if (other != nullptr)
    m.Num(other->code).Str(" KB disk (");
  else
    m.Str("disk of ");
  SayGeometry(m, disk.tracks, disk.heads, disk.sectors);
  m.Str(other != nullptr ? ")" : "");
  m.Str(", not one of ").Num(format.code).Str(" KB: nothing written").Nl();
  return OUTCOME_REFUSED;
}

void ProbeRead(TFloppyDisk& disk, PByte buffer) {
  if (disk.ReadSector(buffer, 0, 1, 1, 1))
    disk.Init();
}
