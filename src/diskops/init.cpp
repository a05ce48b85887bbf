// SPDX-License-Identifier: MIT
// -I: lays an empty FAT12 file system on a disk of the run's format: the
// boot block with the format's parameter block, both FATs empty and an
// empty root directory.
#include "core/bootsector.h"
#include "core/msg.h"
#include "diskops/bootblock.h"
#include "diskops/diskops.h"
#include "diskops/transfer.h"

namespace {

// The first two FAT entries: the media descriptor and the end-of-chain
// marker of the reserved second entry.
constexpr unsigned FAT_START_BYTES = 3;

// Where the sector numbered `lba` through the whole disk (from 0) lies.
struct TPlace {
  int track, head, sector;
};
TPlace PlaceOf(const TFormatRow& format, unsigned lba) {
  const unsigned side = lba / unsigned(format.sectors);
  return TPlace{int(side / unsigned(format.sides)), int(side % unsigned(format.sides)),
                int(lba % unsigned(format.sectors)) + 1};
}

// The sectors from the boot sector up to the end of the root directory.
unsigned SystemSectors(const TFormatRow& format) {
  const TBpbRow& b = format.bpb;
  const unsigned rootSectors = (unsigned(b.rootEntries) * 32 + SectorSize - 1) / SectorSize;
  return b.reserved + unsigned(b.fats) * b.fatSectors + rootSectors;
}

} // namespace

void LayParameterBlock(PByte sector, const TFormatRow& format) {
  const TBpbRow& b = format.bpb;
  sector[BS_SECTORS_PER_CLUSTER] = b.cluster;
  PutWord(sector, BS_RESERVED_SECTORS, b.reserved);
  sector[BS_FATS] = b.fats;
  PutWord(sector, BS_ROOT_ENTRIES, b.rootEntries);
  PutWord(sector, BS_TOTAL_SECTORS, uint16_t(DiskSectors(format)));
  sector[BS_MEDIA] = b.media;
  PutWord(sector, BS_FAT_SECTORS, b.fatSectors);
  PutWord(sector, BS_SECTORS_PER_TRACK, uint16_t(format.sectors));
  PutWord(sector, BS_HEADS, uint16_t(format.sides));
}

TOutcome DoInit(const TDiskJob& job) {
  const TFormatRow& format = *job.format;
  const int sectors = format.sectors;

  TFloppyDisk InitDisk{job.drive};
  InitDisk.SetMedia(format.tracks, sectors);

  const unsigned size = unsigned(sectors) * SectorSize;
  TTrackBuffer buffer(size, "Not enough memory for the boot block!");
  if (!buffer.Ok())
    return OUTCOME_FAILED;
  PByte block = buffer.Data();
  ProbeRead(InitDisk, block);
  TOutcome fits = CheckDiskFormat(job);
  if (fits != OUTCOME_DONE)
    return fits;

  // The boot sector: the template with this format's parameter block and,
  // for this disk only, the serial number.
  for (unsigned i = 0; i < SectorSize; i++)
    block[i] = BootBlock[i];
  LayParameterBlock(block, format);
  if (job.bVSN)
    PutSerial(block, job.lVSN);
  // Each write only after every one before it succeeded.
  bool ok = !InitDisk.WriteSector(block, 0, 0, 1, 1);

  // Zeros over the rest of track 0 and on to the track side that holds the
  // last sector of the root directory, both FATs with it.
  for (unsigned i = 0; i < size; i++)
    block[i] = 0;
  const unsigned lastSide = (SystemSectors(format) - 1) / unsigned(sectors);
  for (unsigned side = 0; ok && (side < unsigned(format.sides) || side <= lastSide); side++) {
    const int first = side == 0 ? 2 : 1;
    if (first <= sectors)
      ok = !InitDisk.WriteSector(block, int(side % unsigned(format.sides)),
                                 int(side / unsigned(format.sides)), first, sectors + 1 - first);
  }

  // The first sector of each FAT starts with the media descriptor.
  block[0] = format.bpb.media;
  for (unsigned i = 1; i < FAT_START_BYTES; i++)
    block[i] = 0xFF;
  for (unsigned fat = 0; ok && fat < format.bpb.fats; fat++) {
    const TPlace at = PlaceOf(format, format.bpb.reserved + fat * format.bpb.fatSectors);
    ok = !InitDisk.WriteSector(block, at.head, at.track, at.sector, 1);
  }
  return OutcomeOf(ok);
}
