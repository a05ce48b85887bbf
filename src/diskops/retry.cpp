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
  }
}

} // namespace

void ReadWithRetries(TFloppyDisk& disk, PByte buffer, int track, int side, int first, int count,
                     TSideOutcome& outcome) {
  PByte at = buffer + unsigned(first - 1) * SectorSize;
  for (int attempt = 1; attempt <= Tries; attempt++) {
    if (attempt == 2)
      disk.Init(); // its result tells nothing the next read does not
    if (!disk.ReadSector(at, side, track, first, count)) {
      Mark(outcome, first, count, SECTOR_READ, attempt > 1);
      return;
    }
  }
  if (count == 1) {
    Mark(outcome, first, 1, SECTOR_BAD, false);
    return;
  }
  for (int n = first; n < first + count; n++) {
    PByte sector = buffer + unsigned(n - 1) * SectorSize;
    Mark(outcome, n, 1, SECTOR_BAD, false);
    for (int attempt = 1; attempt <= Tries; attempt++) {
      if (!disk.ReadSector(sector, side, track, n, 1)) {
        Mark(outcome, n, 1, SECTOR_READ, attempt > 1);
        break;
      }
    }
    if (AbortPoll()) {
      outcome.stopped = true;
      return;
    }
  }
}
