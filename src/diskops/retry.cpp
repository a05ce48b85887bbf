// SPDX-License-Identifier: MIT
#include "diskops/retry.h"
#include "core/formats.h"
#include "diskops/walk.h"

namespace {

constexpr int Tries = 3; // of one read, the PC BIOS convention

void Mark(TSideOutcome& outcome, int first, int count, TSectorState state, bool retried) {
  for (int n = first; n < first + count; n++) {
    outcome.state[n - 1] = state;
    outcome.retried[n - 1] = retried;
    outcome.crcData[n - 1] = false;
  }
}

// A sector read alone that failed its CRC: whether its bytes came along
// (platform/bios.h).
bool CrcData(const TFloppyDisk& disk) {
  return disk.LastError() == TFloppyDisk::READ_ERROR && CrcDataHandedOver(uint8_t(disk.Drive()));
}

bool NotReady(const TFloppyDisk& disk) {
  return disk.LastError() == TFloppyDisk::DRIVE_DOESNT_RESPOND;
}

// No sector of that address on the track: an unformatted track answers so.
bool NoSuchSector(const TFloppyDisk& disk) {
  return disk.LastError() == TFloppyDisk::NO_ADRESS_MARK ||
         disk.LastError() == TFloppyDisk::SECTOR_NOT_FOUND;
}

} // namespace

void ReadWithRetries(TFloppyDisk& disk, PByte buffer, int track, int side, int first, int count,
                     bool wholeSide, TSideOutcome& outcome) {
  PByte at = buffer + unsigned(first - 1) * SectorSize;
  for (int attempt = 1; attempt <= Tries; attempt++) {
    if (attempt == 2)
      disk.Init(); // its result tells nothing the next read does not
    if (!disk.ReadSector(at, side, track, first, count)) {
      Mark(outcome, first, count, SECTOR_READ, attempt > 1);
      return;
    }
  }
  if (NotReady(disk)) {
    outcome.notReady = true;
    return;
  }
  if (count == 1) {
    Mark(outcome, first, 1, SECTOR_BAD, false);
    outcome.crcData[first - 1] = CrcData(disk);
    return;
  }
  // Every sector read from here on was in the three reads that failed.
  bool noneThere = true; // every sector so far answered that it does not exist
  for (int round = 1; round <= Tries; round++) {
    for (int n = first; n < first + count; n++) {
      if (outcome.state[n - 1] == SECTOR_READ)
        continue;
      if (!disk.ReadSector(buffer + unsigned(n - 1) * SectorSize, side, track, n, 1)) {
        Mark(outcome, n, 1, SECTOR_READ, true);
        noneThere = false;
      } else if (NotReady(disk)) {
        outcome.notReady = true;
        return;
      } else {
        Mark(outcome, n, 1, SECTOR_BAD, false);
        outcome.crcData[n - 1] = CrcData(disk);
        noneThere = noneThere && NoSuchSector(disk);
      }
      if (AbortPoll()) {
        outcome.stopped = true;
        return;
      }
    }
    if (round == 1 && wholeSide && noneThere) {
      outcome.unformatted = true;
      return;
    }
  }
}
