// SPDX-License-Identifier: MIT
// A drive with no disk in it. The controller still resets; everything that
// needs a disk times out, as a real drive does with its door open.
#include "platform/linux/int13/drive_backend.h"

namespace {

class TEmptyDrive final : public TDriveBackend {
public:
  explicit TEmptyDrive(char aLetter) : letter(aLetter), causes(aLetter) {}

  uint8_t Reset() override { return ST_OK; }
  uint8_t Geometry(TGeometry&) override { return NoDisk(); }
  uint8_t ReadRun(const TRun&, PByte) override { return NoDisk(); }
  uint8_t WriteRun(const TRun&, PCByte) override { return NoDisk(); }
  uint8_t FormatSide(const TGeometry&, uint8_t, uint8_t) override { return NoDisk(); }
  uint8_t SetGeometry(const TFormatRow&) override { return NoDisk(); }
  void DiskMayHaveChanged() override { causes.DiskMayHaveChanged(); }

private:
  uint8_t NoDisk() { return letter != 0 ? causes.NoDisk() : uint8_t(ST_TIMEOUT); }

  const char letter; // 0: nothing is bound, and nothing is said
  TDiskCauses causes;
};

} // namespace

TDriveBackend* MakeEmptyDrive(char letter) {
  return new TEmptyDrive(letter);
}

TDriveBackend* MakeEmptyDrive() {
  return new TEmptyDrive(0);
}
