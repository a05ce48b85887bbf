// SPDX-License-Identifier: MIT
// The map of a rescued image as it comes from a file: any text is either
// refused or read into sector states, and a map that was read is written
// back and read again to the very same states, with its status line, as a
// map of this program.
//
// Input: one byte choosing the format (its value modulo the five formats),
// then the text of the map file.
#include "core/formats.h"
#include "diskops/rescuemap.h"
#include "unit/fakes.h"
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  const TFormatRow& row = FormatTable[data[0] % (sizeof(FormatTable) / sizeof(FormatTable[0]))];
  const unsigned count = DiskSectors(row);
  TFakePlatform fake;
  fake.files.files["in.map"].assign(data + 1, data + size);

  TRescueMap map, again;
  TFileHandle file;
  if (!map.Allocate(count) || !again.Allocate(count) ||
      fake.files.OpenRead("in.map", file) != OPEN_OK)
    abort();
  uint32_t extent = 0;
  unsigned line = 0;
  TMapLoad loaded = map.Load(file, extent, line);
  fake.files.Close(file);
  if (loaded == MAP_MISFIT && extent == count * SectorSize)
    abort(); // a misfit that fits
  if (loaded != MAP_LOADED)
    return 0;
  for (unsigned i = 0; i < count; i++) {
    TSectorState s = map.Get(i);
    if (s != SECTOR_READ && s != SECTOR_BAD && s != SECTOR_UNTRIED)
      abort();
  }

  const uint32_t position = map.Position();
  const char status = map.Status() == '+' ? '-' : '+';
  if (fake.files.CreateNew("out.map", file) != OPEN_OK ||
      !map.Write(file, position, status, row.code))
    abort();
  fake.files.Close(file);
  if (fake.files.OpenRead("out.map", file) != OPEN_OK ||
      again.Load(file, extent, line) != MAP_LOADED)
    abort(); // the program cannot read its own map
  fake.files.Close(file);
  if (!again.Own() || again.Position() != position || again.Status() != status)
    abort(); // its status line, or whose map it is, got lost
  for (unsigned i = 0; i < count; i++)
    if (again.Get(i) != map.Get(i))
      abort();
  return 0;
}
