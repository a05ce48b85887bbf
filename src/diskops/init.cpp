// SPDX-License-Identifier: MIT
// -I: lays an empty FAT12 file system on a 1.44 MB disk.
#include "core/formats.h"
#include "core/msg.h"
#include "core/settings.h"
#include "diskops/bootblock.h"
#include "core/bootsector.h"
#include "diskops/diskops.h"
#include "diskops/transfer.h"

namespace {

// The first two FAT entries: the media descriptor of the template (F0h) and
// the end-of-chain marker of the reserved second entry.
constexpr byte FAT_START[3] = {0xF0, 0xFF, 0xFF};

// The first sectors of both FAT copies on a 1.44 MB disk: one reserved
// sector, then two FATs of 9 sectors each.
constexpr int FIRST_FAT_SECTOR = 2;
constexpr int SECOND_FAT_SECTOR = 11;

} // namespace

bool DoInit() {
  int16_t tracks, sectors;
  if (!GetParameter(nFormat, tracks, sectors)) {
    InternalError("DoInit", nFormat);
    return false;
  }

  TFloppyDisk InitDisk{TFloppyDisk::TDrive(nDrive)};
  InitDisk.SetMedia(tracks, sectors);

  const unsigned size = unsigned(sectors) * SectorSize;
  TTrackBuffer buffer(size, "Not enough memory for the boot block!");
  if (!buffer.Ok())
    return false;
  PByte NullBlock = buffer.Data();
  ProbeRead(InitDisk, NullBlock);
  for (unsigned i = 0; i < size; i++)
    NullBlock[i] = 0;
  // The serial number goes into the template for this disk only, so that
  // the template is as built for any later run in the same process.
  byte unpatched[BS_LABEL - BS_EXTSIG];
  for (unsigned i = 0; i < sizeof(unpatched); i++)
    unpatched[i] = BootBlock[BS_EXTSIG + i];
  if (bVSN)
    PutSerial(BootBlock, lVSN);

  // Each write only after every one before it succeeded.
  bool ok = !InitDisk.WriteSector(BootBlock, 0, 0, 1, 1);
  ok = ok && !InitDisk.WriteSector(NullBlock, 0, 0, 2, sectors - 1);
  ok = ok && !InitDisk.WriteSector(NullBlock, 1, 0, 1, sectors);
  for (unsigned i = 0; i < sizeof(FAT_START); i++)
    NullBlock[i] = FAT_START[i];
  ok = ok && !InitDisk.WriteSector(NullBlock, 0, 0, FIRST_FAT_SECTOR, 1);
  ok = ok && !InitDisk.WriteSector(NullBlock, 0, 0, SECOND_FAT_SECTOR, 1);

  for (unsigned i = 0; i < sizeof(unpatched); i++)
    BootBlock[BS_EXTSIG + i] = unpatched[i];
  return ok;
}
