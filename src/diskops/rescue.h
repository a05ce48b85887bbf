// SPDX-License-Identifier: MIT
// -r --rescue: reads a damaged disk whole into a full-size image, with a map
// of the sectors read beside it (IMAGE.map; IMAGE.MAP in place of the
// extension where names are 8.3), and fills in what earlier passes could not
// read when the map is there already.
#ifndef VARNOK_DISKOPS_RESCUE_H
#define VARNOK_DISKOPS_RESCUE_H

#include "diskops/job.h"
#include "platform/build.h"
#include "platform/types.h"

// The bare-PC program has no files to keep an image and its map in: there
// the front end refuses --rescue and the linker leaves all of it out.
constexpr bool RescueBuilt = FilesBuilt;

// What a sector that was never read well holds in the image: 32 times this
// text of 16 bytes, which no file system and no program lays down.
constexpr char UnreadMarker[] = "VARNOK:BADSECTOR";
constexpr unsigned UnreadMarkerLength = sizeof(UnreadMarker) - 1;
static_assert(512 % UnreadMarkerLength == 0, "the marker fills a sector exactly");

// How often a pass saves its map at most, in milliseconds: as often as
// ddrescue saves its mapfile on a small disk. A crash loses what the pass
// did since the last save, never the agreement of image and map. ESC,
// Ctrl-C and the end of the pass save it too.
constexpr uint32_t MapSaveInterval = 30000;

// Done when every sector was read well, this pass or an earlier one, and no
// ESC stopped the pass. `saveInterval` for tests that want the map saved
// more often.
TOutcome DoRescue(const TDiskJob& job, const char* filename,
                  uint32_t saveInterval = MapSaveInterval);

// The map beside `filename` removed, for an image that -r has just made
// anew: the map tells of another reading of the disk. Its name is made in
// `room`, `size` bytes that the caller has no use for at the moment (the
// track buffer, before the walk). False, after a message, when it stays.
bool DropRescueMap(const char* filename, PByte room, unsigned size);

// The names a rescue keeps beside its image: the map; the file a new map is
// written to before it replaces the old one (IMAGE.map.tmp, or IMAGE.$$$
// where names are 8.3); and the file a new IMD image is written to before
// it replaces the old one (IMAGE.tmp, or IMAGE.$$$).
enum TRescueName : uint8_t { NAME_MAP, NAME_NEW_MAP, NAME_NEW_IMAGE };

// The name `kind` beside `filename`, in a block from the heap that
// MapName's caller gives back with HeapFree. Null (after a message) when
// the heap has no room, or when the image's 8.3 name leaves its map none
// of its own (an image named *.MAP).
char* MapName(const char* filename, TRescueName kind);

// MapName's name, given back when it goes out of scope.
class TMapName {
public:
  explicit TMapName(const char* filename, TRescueName kind = NAME_MAP)
      : text(MapName(filename, kind)) {}
  ~TMapName();
  TMapName(const TMapName&) = delete;
  TMapName& operator=(const TMapName&) = delete;
  const char* Str() const { return text; }

private:
  char* text;
};

class TRescueMap;

// Reads the map `mapName` into `map`, for an image of format code `format`:
// done, with `present` false when there is no map. Otherwise one line has
// been printed: it cannot be read or is not the map of such an image
// (refused), or a Ctrl-C cut the open or a read of it short (aborted).
TOutcome LoadRescueMap(const char* mapName, TRescueMap& map, int16_t format, bool& present);

#endif
