// SPDX-License-Identifier: MIT
// A diskette in memory behind one drive of the INT 13h dispatcher: `heads`
// sides of `tracks` x `sectors` of 512 bytes, in `disk` in image file order. The
// dispatcher applies every rule of a call; this disk only moves the sectors
// it is asked for.
#ifndef VARNOK_TESTS_UNIT_MEM_DISK_H
#define VARNOK_TESTS_UNIT_MEM_DISK_H

#include "platform/linux/int13/drive_backend.h"
#include <cstddef>
#include <vector>

class TMemDisk final : public TDriveBackend {
public:
  TMemDisk(int tracks, int sectors, int heads = 2);

  uint8_t Reset() override { return ST_OK; }
  uint8_t Geometry(TGeometry& geometry) override;
  uint8_t FormatGeometry(unsigned sectors, TGeometry& geometry) override;
  uint8_t ReadRun(const TRun& run, PByte data) override;
  uint8_t WriteRun(const TRun& run, PCByte data) override;
  uint8_t FormatSide(const TGeometry& geometry, uint8_t track, uint8_t head) override {
    return Format(geometry, track, head);
  }
  uint8_t SetGeometry(const TFormatRow& format) override;

  // Byte offset of (track, head, sector) in `disk`.
  size_t Offset(int track, int head, int sector) const {
    return size_t(SectorIndex(unsigned(heads), unsigned(sectors), unsigned(track), unsigned(head),
                              unsigned(sector))) *
           SectorSize;
  }

  std::vector<byte> disk;
  int tracks, sectors, heads;
  bool writeProtected = false;
  // A format lays down sectors holding F6h, as a real drive does; off by
  // default, so that a format leaves the data as it was.
  bool formatFills = false;
  // Set by every write and format that reached the disk, so that a caller
  // that reuses one disk puts its bytes back only when they may differ.
  bool changed = false;

  // Forgets the media type that 18h set, as a disk put in anew would.
  void ForgetMediaType() { media = nullptr; }

private:
  TGeometry Layout() const;
  TGeometry FormatLayout() const;
  uint8_t Format(const TGeometry& geometry, uint8_t track, uint8_t head);
  // Sectors of `run` that `disk` holds: a vector shorter than the geometry
  // is a disk cut short.
  unsigned Present(const TRun& run) const;

  const TFormatRow* media = nullptr; // set by 18h for the next formats
};

#endif
