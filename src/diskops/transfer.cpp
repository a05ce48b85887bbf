// SPDX-License-Identifier: MIT
#include "diskops/transfer.h"
#include "core/formats.h"
#include "core/msg.h"
#include "diskops/diskops.h"
#include "platform/keyboard.h"

TTrackBuffer::TTrackBuffer(unsigned size, const char* shortage) : data(HeapAlloc(size)) {
  if (data == nullptr)
    ErrLine(shortage);
}

bool TImageFile::Finish() {
  open = false;
  if (Files().Close(handle))
    return true;
  ErrText("Error while writing output file!\n");
  return false;
}

bool bImageRefused = false;

bool FileInterrupted() {
  return Files().Interrupted() && AbortPoll();
}

void FileError(const char* message) {
  if (!Files().Interrupted())
    ErrText(message);
}

bool OpenImageForReading(const char* filename, TImageFile& file, int writtenDrive) {
  TFileHandle handle;
  const char* reason;
  switch (Files().OpenRead(filename, handle)) {
  case OPEN_OK:
    file.Take(handle);
    reason = writtenDrive >= 0 ? Files().DiskOf(handle, writtenDrive) : nullptr;
    if (reason == nullptr)
      return true;
    bImageRefused = true;
    break;
  case OPEN_MISSING:
    TMsg(ERR_STREAM).Str("File ").Str(filename).Str(" does not exist!\n");
    return false;
  default:
    if (FileInterrupted())
      return false;
    reason = Files().LastError();
    break;
  }
  TMsg(ERR_STREAM).Str("Cannot open ").Str(filename).Str(": ").Str(reason).Nl();
  return false;
}

namespace {

void CannotCreate(const char* filename) {
  TMsg(ERR_STREAM).Str("Cannot create ").Str(filename).Str(": ").Str(Files().LastError()).Nl();
}

} // namespace

bool CreateImage(const char* filename, TImageFile& file) {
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
      return false;
    }
    ErrText("Yes\n");
    result = Files().CreateOrEmpty(filename, handle);
  }
  if (result == OPEN_IS_DISK)
    bImageRefused = true;
  if (result != OPEN_OK) {
    if (!FileInterrupted())
      CannotCreate(filename);
    return false;
  }
  file.Take(handle);
  return true;
}

void InternalError(const char* op, int16_t code) {
  TMsg(ERR_STREAM).Str("Internal error: ").Str(op).Str(", GetParameter( ").Num(code).Str(" );\n");
}

void ProbeRead(TFloppyDisk& disk, PByte buffer) {
  if (disk.ReadSector(buffer, 0, 1, 1, 1))
    disk.Init();
}

bool AbortPoll() {
  if (!KeyWaiting())
    return false;
  byte key = ReadKey();
  if (key == 0) {
    ReadKey(); // second code of an extended key
    return false;
  }
  if (key != KEY_ESC)
    return false;
  ErrLine("Aborting due to user intervention");
  return true;
}

bool WalkDisk(TActivity activity, int tracks, TStepFunction step, void* context) {
  bool ok = true;
  const unsigned total = unsigned(tracks) * Sides;
  unsigned done = 0;
  for (int track = 0; track < tracks && ok; track++) {
    for (int side = 0; side <= 1 && ok; side++) {
      ConProgress(activity, track, side, done, total);
      ok = step(context, track, side);
      done++;
      if (AbortPoll())
        ok = false;
      // A report on standard output that cannot be written: the console has
      // said so, and the rest of the walk would be for nobody.
      if (ConOutputLost())
        ok = false;
    }
  }
  ConProgressEnd();
  return ok;
}
