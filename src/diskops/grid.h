// SPDX-License-Identifier: MIT
// The disk at a glance, for a person at a terminal: one column per track,
// one row per side, one character per track side telling how it went, and a
// legend line. Off a terminal nothing is kept or drawn, so that what scripts
// read stays as it is.
#ifndef VARNOK_DISKOPS_GRID_H
#define VARNOK_DISKOPS_GRID_H

#include "core/formats.h"
#include "platform/build.h"
#include "platform/types.h"

// The bare PC has no image files to compare a disk with: it leaves the
// grid out.
constexpr bool GridBuilt = FilesBuilt;

enum TSideMark : uint8_t {
  MARK_UNTRIED, // the walk never came to it
  MARK_GOOD,    // every sector read (or written, or equal)
  MARK_RETRIED, // read whole, but only by trying again
  MARK_BAD      // some sector unreadable, differing, or not in the image
};

class TDiskGrid {
public:
  // Every track side of `format` untried; on a terminal only, and only
  // while the heap has room for a byte per track side.
  explicit TDiskGrid(const TFormatRow& format);
  ~TDiskGrid();
  TDiskGrid(const TDiskGrid&) = delete;
  TDiskGrid& operator=(const TDiskGrid&) = delete;

  void Set(int track, int side, TSideMark mark);
  // On standard error.
  void Draw() const;

private:
  const TFormatRow& format;
  PByte marks; // null off a terminal
  bool colour;
};

#endif
