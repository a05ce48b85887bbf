// SPDX-License-Identifier: MIT
// -I: lays an empty FAT12 file system on a 1.44 MB disk.
#include "core/bootsector.h"
#include "core/msg.h"
#include "diskops/bootblock.h"
#include "diskops/diskops.h"
#include "diskops/transfer.h"

namespace {

// The first two FAT entries: the media descriptor and the end-of-chain
// marker of the reserved second entry.
constexpr unsigned FAT_START_BYTES = 3;

} // namespace

TOutcome DoInit(const TDiskJob& job) {
  const TFormatRow& format = *job.format;
  const int sectors = format.sectors;
  // The first sector of each FAT copy on track 0, side 0, behind the
  // reserved sectors.
  const int FIRST_FAT_SECTOR = format.bpb.reserved + 1;
  const int SECOND_FAT_SECTOR = FIRST_FAT_SECTOR + format.bpb.fatSectors;

  TFloppyDisk InitDisk{job.drive};
  InitDisk.SetMedia(format.tracks, sectors);

  const unsigned size = unsigned(sectors) * SectorSize;
  TTrackBuffer buffer(size, "Not enough memory for the boot block!");
  if (!buffer.Ok())
    return OUTCOME_FAILED;
  PByte NullBlock = buffer.Data();
  ProbeRead(InitDisk, NullBlock);
  TOutcome fits = CheckDiskFormat(job);
  if (fits != OUTCOME_DONE)
    return fits;
  for (unsigned i = 0; i < size; i++)
    NullBlock[i] = 0;
  // The serial number goes into the template for this disk only, so that
  // the template is as built for any later run in the same process.
  byte unpatched[BS_LABEL - BS_EXTSIG];
  for (unsigned i = 0; i < sizeof(unpatched); i++)
    unpatched[i] = BootBlock[BS_EXTSIG + i];
  if (job.bVSN)
    PutSerial(BootBlock, job.lVSN);

  // Each write only after every one before it succeeded.
  bool ok = !InitDisk.WriteSector(BootBlock, 0, 0, 1, 1);
  ok = ok && !InitDisk.WriteSector(NullBlock, 0, 0, 2, sectors - 1);
  ok = ok && !InitDisk.WriteSector(NullBlock, 1, 0, 1, sectors);
  NullBlock[0] = format.bpb.media;
  for (unsigned i = 1; i < FAT_START_BYTES; i++)
    NullBlock[i] = 0xFF;
  ok = ok && !InitDisk.WriteSector(NullBlock, 0, 0, FIRST_FAT_SECTOR, 1);
  ok = ok && !InitDisk.WriteSector(NullBlock, 0, 0, SECOND_FAT_SECTOR, 1);

  for (unsigned i = 0; i < sizeof(unpatched); i++)
    BootBlock[BS_EXTSIG + i] = unpatched[i];
  return OutcomeOf(ok);
}
