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
  bool retried[MaxSectors];       // read well, but not by the first read that covered it
  // Bad, and its last read answered 10h on a BIOS that hands over the bytes
  // of such a sector: the buffer holds them.
  bool crcData[MaxSectors];
  bool stopped; // ESC or Ctrl-C stopped it in the sector phase
  // The drive answered 80h (no disk, door open, not ready) where a disk
  // should have answered: nothing more can be read, and the pass ends.
  bool notReady;
  // Every sector of the whole track side answered 02h or 04h (no address
  // mark, sector not found) one by one: the side was never formatted.
  bool unformatted;
};

// Reads sectors first .. first + count - 1 of one track side into `buffer`,
// where sector n lies at (n - 1) * 512:
//  1. all of them in one call; when that fails,
//  2. a reset of the disk system and up to two more tries of that call
//     (the PC BIOS's three tries, which also let a motor spin up); when the
//     last of them answers 80h, nothing more;
//  3. then sector by sector, in up to three rounds over the sectors still
//     missing, with the abort poll after each sector, so that ESC stops
//     after the sector under way. When the run is the whole track side
//     (`wholeSide`) and every sector of the first round answers 02h or
//     04h, no round follows: the side holds no sectors at all.
// A single sector gets the three tries of steps 1 and 2 only.
// A sector of a state other than SECTOR_UNTRIED has its crcData set.
void ReadWithRetries(TFloppyDisk& disk, PByte buffer, int track, int side, int first, int count,
                     bool wholeSide, TSideOutcome& outcome);

#endif
