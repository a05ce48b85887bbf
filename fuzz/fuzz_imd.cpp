// SPDX-License-Identifier: MIT
// IMD files as they come: any bytes are either refused in one line or read
// into track sides, and what was read, written again as the program writes
// IMD files, reads back to the very same sectors.
//
// Input: one byte choosing the format (its value modulo the four formats
// IMD can hold), then the file.
#include "core/formats.h"
#include "diskops/imd.h"
#include "unit/fakes.h"
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const TFormatRow* const Formats[] = {FormatOfCode(360), FormatOfCode(720), FormatOfCode(1200),
                                     FormatOfCode(1440)};

struct TSide {
  std::vector<byte> bytes;
  std::vector<TSectorData> data;
};

// Every track side of an IMD file of `name`; false when it was refused.
bool ReadAll(TFakePlatform& fake, const char* name, const TFormatRow& row,
             std::vector<TSide>& sides) {
  TImageFile file;
  TFileHandle handle;
  if (fake.files.OpenRead(name, handle) != OPEN_OK)
    abort();
  file.Take(handle);
  std::vector<byte> scratch(TrackBytes(row));
  TImdReader reader;
  fake.console.err.clear();
  TOutcome opened = reader.Open(file, name, row, scratch.data());
  if (opened != OUTCOME_DONE) {
    // One line, and only a refusal: reading a file in memory cannot fail.
    if (opened != OUTCOME_REFUSED || fake.console.err.find('\n') != fake.console.err.size() - 1)
      abort();
    return false;
  }
  if (!fake.console.err.empty())
    abort();
  sides.assign(DiskSides(row), TSide{});
  for (int t = 0; t < row.tracks; t++)
    for (int s = 0; s < row.sides; s++) {
      TSide& side = sides[unsigned(t * row.sides + s)];
      side.bytes.assign(TrackBytes(row), 0);
      side.data.assign(unsigned(row.sectors), DATA_ABSENT);
      if (!reader.GetTrack(t, s, side.bytes.data(), side.data.data()))
        abort(); // a file that was read through reads again
      for (int n = 0; n < row.sectors; n++)
        if (side.data[unsigned(n)] == DATA_ABSENT)
          memset(side.bytes.data() + unsigned(n) * SectorSize, 0, SectorSize);
    }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  const TFormatRow& row = *Formats[data[0] % 4];
  TFakePlatform fake;
  fake.files.files["in.imd"].assign(data + 1, data + size);
  std::vector<TSide> sides;
  if (!ReadAll(fake, "in.imd", row, sides))
    return 0;

  // The same track sides as -r writes them, the missing sectors unavailable.
  TImageFile out;
  TFileHandle handle;
  if (fake.files.CreateNew("out.imd", handle) != OPEN_OK)
    abort();
  out.Take(handle);
  TDiskJob job{};
  job.format = &row;
  if (!ImdWriteHeader(out, nullptr, job))
    abort();
  std::vector<byte> buffer(ImdBufferSize(row));
  for (int t = 0; t < row.tracks; t++)
    for (int s = 0; s < row.sides; s++) {
      const TSide& side = sides[unsigned(t * row.sides + s)];
      memcpy(buffer.data() + ImdLead(row.sectors), side.bytes.data(), TrackBytes(row));
      unsigned length = ImdBuildTrack(buffer.data(), byte(ImdMode(row.rate)), t, s, row.sectors,
                                      side.data.data());
      if (!out.WriteAll(buffer.data(), length))
        abort();
    }
  if (!out.Finish())
    abort();
  std::vector<TSide> again;
  if (!ReadAll(fake, "out.imd", row, again))
    abort(); // the program cannot read its own file
  for (size_t i = 0; i < sides.size(); i++) {
    for (int n = 0; n < row.sectors; n++) {
      bool held = sides[i].data[unsigned(n)] != DATA_ABSENT;
      if ((again[i].data[unsigned(n)] != DATA_ABSENT) != held)
        abort();
    }
    if (again[i].bytes != sides[i].bytes)
      abort();
  }
  return 0;
}
