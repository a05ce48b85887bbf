// SPDX-License-Identifier: MIT
// -r: copies the whole disk into a new image file.
#include "core/formats.h"
#include "core/msg.h"
#include "core/settings.h"
#include "diskops/diskops.h"
#include "diskops/transfer.h"
#include "platform/keyboard.h"

namespace {

struct TReadState {
  TFloppyDisk* ReadDisk;
  PByte ReadBuffer;
  TImageFile* file;
  int sectors;
};

bool ReadStep(void* context, int track, int side) {
  TReadState& s = *static_cast<TReadState*>(context);
  if (s.ReadDisk->ReadSector(s.ReadBuffer, side, track, 1, s.sectors)) {
    TMsg(ERR_STREAM).Str("Error reading side ").Num(side).Str(", track ").Num(track).Nl();
    return false;
  }
  if (!s.file->WriteAll(s.ReadBuffer, unsigned(s.sectors) * SectorSize)) {
    ErrText("Error while writing output file!\n");
    return false;
  }
  return true;
}

void CannotCreate(const char* filename) {
  TMsg(ERR_STREAM).Str("Cannot create ").Str(filename).Str(": ").Str(Files().LastError()).Nl();
}

// Creates the image file, asking before an existing one is emptied. False
// when the file is not open afterwards; the drive is then left alone.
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
  if (result != OPEN_OK) {
    CannotCreate(filename);
    return false;
  }
  file.Take(handle);
  return true;
}

} // namespace

bool DoRead(const char* filename) {
  TImageFile file;
  if (!CreateImage(filename, file))
    return false;

  int16_t tracks, sectors;
  if (!GetParameter(nFormat, tracks, sectors)) {
    InternalError("DoRead", nFormat);
    return false;
  }

  TFloppyDisk ReadDisk{TFloppyDisk::TDrive(nDrive)};
  TTrackBuffer ReadBuffer(unsigned(sectors) * SectorSize);
  if (!ReadBuffer.Ok())
    return false;

  ProbeRead(ReadDisk, ReadBuffer.Data());
  TReadState state = {&ReadDisk, ReadBuffer.Data(), &file, sectors};
  return WalkDisk(ACT_READ, tracks, ReadStep, &state);
}
