// SPDX-License-Identifier: MIT
// A drive with no disk in it. The controller still resets; everything that
// needs a disk times out, as a real drive does with its door open.
#include "platform/linux/int13/drive_backend.h"

namespace {

class TEmptyDrive final : public TDriveBackend {
public:
  uint8_t Reset() override { return ST_OK; }
  uint8_t Geometry(TGeometry&) override { return ST_TIMEOUT; }
  uint8_t ReadRun(const TRun&, PByte) override { return ST_TIMEOUT; }
  uint8_t WriteRun(const TRun&, PCByte) override { return ST_TIMEOUT; }
  uint8_t FormatSide(const TGeometry&, uint8_t, uint8_t) override { return ST_TIMEOUT; }
  uint8_t SetGeometry(const TFormatRow&) override { return ST_TIMEOUT; }
};

} // namespace

TDriveBackend* MakeEmptyDrive() {
  return new TEmptyDrive;
}
