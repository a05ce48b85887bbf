// SPDX-License-Identifier: MIT
// -w: writes an image file onto the disk, track side by track side.
#include "core/formats.h"
#include "core/msg.h"
#include "core/settings.h"
#include "diskops/bootblock.h"
#include "core/bootsector.h"
#include "diskops/diskops.h"
#include "diskops/transfer.h"

namespace {

struct TWriteState {
  TFloppyDisk* WriteDisk;
  PByte WriteBuffer;
  TImageFile* file;
  int sectors;
};

// The boot sector of the image as it goes onto the disk, changed in the
// buffer only: the image file is never written.
void ChangeBootSector(PByte WriteBuffer) {
  if (bVSN && !bBootSector && WriteBuffer[BS_EXTSIG] != EXTENDED_BOOT_SIGNATURE) {
    // Without the extended signature the serial number field may hold
    // anything (boot code, say), so it is left alone for this whole run.
    ErrLine("Um die Volume serial no. zu setzen, mu\xC3\x9F ich den Bootsektor neu schreiben!");
    bVSN = false;
  }
  if (bBootSector) {
    // The image keeps its own parameter block, bytes 11 to 25.
    PCByte pR = BootBlock;
    PByte pW = WriteBuffer;
    for (unsigned i = 0; i < SectorSize; i++, pR++, pW++) {
      if (i < BS_BPB || i >= BS_BPB_END)
        *pW = *pR;
    }
  }
  if (bVSN)
    PutSerial(WriteBuffer, lVSN);
}

bool WriteStep(void* context, int track, int side) {
  TWriteState& s = *static_cast<TWriteState*>(context);
  if (bFormat && !DoFormatOneTrack(s.WriteDisk, true, s.sectors, track, side))
    return false;
  if (!s.file->ReadAll(s.WriteBuffer, unsigned(s.sectors) * SectorSize)) {
    FileError("Error while reading input file!\n");
    return false;
  }
  if (track == 0 && side == 0)
    ChangeBootSector(s.WriteBuffer);
  if (s.WriteDisk->WriteSector(s.WriteBuffer, side, track, 1, s.sectors)) {
    TMsg(ERR_STREAM).Str("Error writing side ").Num(side).Str(", track ").Num(track).Nl();
    return false;
  }
  return true;
}

} // namespace

bool DoWrite(const char* filename) {
  TImageFile file;
  // The disk written from itself would read back track sides that were just
  // formatted, or a boot sector just changed: the disk would be lost.
  if (!OpenImageForReading(filename, file, nDrive))
    return false;

  int16_t tracks, sectors;
  if (!GetParameter(nFormat, tracks, sectors)) {
    InternalError("DoWrite", nFormat);
    return false;
  }

  TFloppyDisk WriteDisk{TFloppyDisk::TDrive(nDrive)};
  TTrackBuffer WriteBuffer(unsigned(sectors) * SectorSize);
  if (!WriteBuffer.Ok())
    return false;

  if (bFormat)
    WriteDisk.SetMedia(tracks, sectors);
  else
    ProbeRead(WriteDisk, WriteBuffer.Data());
  TWriteState state = {&WriteDisk, WriteBuffer.Data(), &file, sectors};
  return WalkDisk(ACT_WRITE, tracks, WriteStep, &state);
}
