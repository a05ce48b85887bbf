// SPDX-License-Identifier: MIT
// A drive with no disk in it. The controller still resets; everything that
// needs a disk times out, as a real drive does with its door open.
#include "floppy/fdisk.h"
#include "platform/linux/drive_backend.h"

namespace {

class TEmptyDrive final : public TDriveBackend {
public:
  uint8_t Reset() override { return TFloppyDisk::NO_ERROR; }
  uint8_t Read(const TDiskRequest&) override { return TFloppyDisk::DRIVE_DOESNT_RESPOND; }
  uint8_t Write(const TDiskRequest&) override { return TFloppyDisk::DRIVE_DOESNT_RESPOND; }
  uint8_t Format(const TDiskRequest&) override { return TFloppyDisk::DRIVE_DOESNT_RESPOND; }
  uint8_t SetMedia(uint8_t, uint8_t) override { return TFloppyDisk::DRIVE_DOESNT_RESPOND; }
};

} // namespace

TDriveBackend* MakeEmptyDrive() {
  return new TEmptyDrive;
}
