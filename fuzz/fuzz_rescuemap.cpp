// SPDX-License-Identifier: MIT
// The map of a rescued image as it comes from a file: any text is either
// refused or read into sector states, and a map that was read is written
// back and read again to the very same states, with its status line, as a
// map of this program.
//
// Input: one byte choosing the format (its value modulo the formats), then
// the text of the map file.
#include "core/formats.h"
#include "diskops/rescuemap.h"
#include "unit/fakes.h"
#include <cstdlib>

namespace {

// A map reaches only the files, the heap for its states and the console:
// one set of them for every input, and no drive.
TFakeConsole MapConsole;
TMemFiles MapFiles;
TFakeHeap MapHeap;

void Check(unsigned count, int16_t format) {
  TRescueMap map, again;
  TFileHandle file;
  if (!map.Allocate(count) || !again.Allocate(count) ||
      MapFiles.OpenRead("in.map", file) != OPEN_OK)
    abort();
  uint32_t extent = 0;
  unsigned line = 0;
  TMapLoad loaded = map.Load(file, extent, line);
  MapFiles.Close(file);
  if (loaded == MAP_MISFIT && extent == count * SectorSize)
    abort(); // a misfit that fits
  if (loaded != MAP_LOADED)
    return;
  for (unsigned i = 0; i < count; i++) {
    TSectorState s = map.Get(i);
    if (s != SECTOR_READ && s != SECTOR_BAD && s != SECTOR_UNTRIED)
      abort();
  }

  const uint32_t position = map.Position();
  const char status = map.Status() == '+' ? '-' : '+';
  if (MapFiles.CreateNew("out.map", file) != OPEN_OK || !map.Write(file, position, status, format))
    abort();
  MapFiles.Close(file);
  if (MapFiles.OpenRead("out.map", file) != OPEN_OK || again.Load(file, extent, line) != MAP_LOADED)
    abort(); // the program cannot read its own map
  MapFiles.Close(file);
  if (!again.Own() || again.Position() != position || again.Status() != status)
    abort(); // its status line, or whose map it is, got lost
  for (unsigned i = 0; i < count; i++)
    if (again.Get(i) != map.Get(i))
      abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  const TFormatRow& row = FormatTable[data[0] % (sizeof(FormatTable) / sizeof(FormatTable[0]))];
  TPlatform previous =
      InstallPlatform(TPlatform{nullptr, nullptr, &MapConsole, &MapFiles, &MapHeap});
  MapFiles.files.clear();
  MapFiles.files["in.map"].assign(data + 1, data + size);
  Check(DiskSectors(row), row.code);
  InstallPlatform(previous);
  if (MapHeap.outstanding != 0 || MapFiles.openHandles != 0)
    abort(); // the states or a file outlived the map
  return 0;
}
