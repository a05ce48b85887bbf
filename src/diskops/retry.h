// SPDX-License-Identifier: MIT
// The retry ladder of a rescue: every read of the disk that a rescue makes
// goes through here, and nowhere else is a read tried again.
#ifndef VARNOK_DISKOPS_RETRY_H
#define VARNOK_DISKOPS_RETRY_H

#include "core/formats.h"
#include "diskops/rescuemap.h"
#include "floppy/fdisk.h"

// How each sector of one track side came out of the ladder, by sector
// number - 1.
struct TSideOutcome {
  TSectorState state[MaxSectors]; // SECTOR_UNTRIED for a sector the ladder never reached
  bool retried[MaxSectors];       // read well, but not at the first try
  bool stopped;                   // ESC or Ctrl-C stopped it in the sector phase
};

// Reads sectors first .. first + count - 1 of one track side into `buffer`,
// where sector n lies at (n - 1) * 512:
//  1. all of them in one call; when that fails,
//  2. a reset of the disk system and up to two more tries of that call
//     (the PC BIOS's three tries, which also let a motor spin up);
//  3. then sector by sector, each up to three times, with the abort poll
//     after each sector, so that ESC stops after the sector under way.
// A single sector gets the three tries of steps 1 and 2 only.
void ReadWithRetries(TFloppyDisk& disk, PByte buffer, int track, int side, int first, int count,
                     TSideOutcome& outcome);

#endif
