// SPDX-License-Identifier: MIT
// What a rescue knows of each sector of its image, and the map file that
// keeps it beside the image between passes: GNU ddrescue's mapfile format
// (comment lines, the current-position line, then "pos size status" lines in
// hexadecimal byte offsets), so that ddrescuelog and the map viewers read it.
#ifndef VARNOK_DISKOPS_RESCUEMAP_H
#define VARNOK_DISKOPS_RESCUEMAP_H

#include "platform/files.h"
#include "platform/heap.h"
#include "platform/types.h"

// A sector's state, as its status character in the map.
enum TSectorState : byte {
  SECTOR_UNTRIED = '?', // no pass has tried it yet
  SECTOR_BAD = '-',     // tried and never read
  SECTOR_READ = '+'     // read well; the image holds the disk's bytes
};

enum TMapLoad {
  MAP_LOADED,
  MAP_UNREADABLE, // the file could not be read, or is no map
  MAP_MISFIT      // a map, but not of an image of this size
};

class TRescueMap {
public:
  TRescueMap() : count(0), state(nullptr), loadedPosition(0), loadedStatus('?'), loadedOwn(false) {}
  ~TRescueMap() {
    if (state != nullptr)
      HeapFree(state);
  }
  TRescueMap(const TRescueMap&) = delete;
  TRescueMap& operator=(const TRescueMap&) = delete;

  // One state per sector of a disk of `count` sectors, all untried. Prints
  // a message and returns false when the heap has no room.
  bool Allocate(unsigned count);
  unsigned Count() const { return count; }
  TSectorState Get(unsigned lba) const { return TSectorState(state[lba]); }
  void Set(unsigned lba, TSectorState s) { state[lba] = s; }
  void Fill(TSectorState s);
  // Sectors in the given state.
  unsigned Counted(TSectorState s) const;

  // Reads the map of an open file. A sector counts as read only when every
  // byte of it is marked so; ddrescue's other states ('*' non-trimmed, '/'
  // non-scraped) count as bad. On MAP_MISFIT `extent` is the size the map
  // describes; on MAP_UNREADABLE `line` is the line at fault (0: a read
  // error or an empty map). Runs of blanks count as one blank; a line with
  // a NUL byte makes the file no map.
  TMapLoad Load(TFileHandle file, uint32_t& extent, unsigned& line);
  // Of the map last loaded: its current-position line, and whether this
  // program wrote it (its first line says so) rather than ddrescue.
  uint32_t Position() const { return loadedPosition; }
  char Status() const { return loadedStatus; }
  bool Own() const { return loadedOwn; }

  // Writes the map into the open file, with the pass at `position` (a byte
  // offset) in the state `status` ('?' first pass under way, '-' a later
  // pass under way, '+' the pass is over). False when a write failed.
  bool Write(TFileHandle file, uint32_t position, char status, int16_t format) const;

  // Replaces the map file `name` in one step: written and flushed under
  // `temporary`, then renamed over it. Prints its own message on failure,
  // and leaves no temporary file then.
  bool Save(const char* name, const char* temporary, uint32_t position, char status,
            int16_t format) const;

private:
  unsigned count;
  byte* state;
  uint32_t loadedPosition;
  char loadedStatus;
  bool loadedOwn;
};

#endif
