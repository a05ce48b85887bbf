// SPDX-License-Identifier: MIT
// A block device that the floppy driver does not own: a USB floppy drive
// (a SCSI disk to Linux, speaking UFI through usb-storage), or any other
// block device of the size of a floppy format (a loop device, a stick).
// Sectors move through the block device with O_DIRECT, one transfer per
// call. A USB floppy drive tells its medium and the formats it can lay down
// through READ FORMAT CAPACITIES and formats a track side with FORMAT UNIT,
// both through SG_IO; the size of the block device is all there is to go by
// for the others, which cannot be formatted.
#include "platform/linux/int13/device_node.h"
#include "platform/linux/int13/usb/medium_watch.h"
#include "platform/linux/int13/usb/sg_io.h"
#include "platform/linux/int13/usb/ufi.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const unsigned COMMAND_TIMEOUT_MS = 10000;
const unsigned FORMAT_TIMEOUT_MS = 100000; // a drive takes seconds for a track side, more when
                                           // it retries
const unsigned MAX_RUN = 255;              // sectors of one call at most

class TBlockDevice final : public TDeviceNode {
public:
  TBlockDevice(const char* aPath, char aLetter, bool aUfi)
      : TDeviceNode(aPath, aLetter, MAX_RUN, "disk"), ufi(aUfi), mediumWatch(path) {}

  uint8_t Reset() override;
  uint8_t Geometry(TGeometry& g) override;
  uint8_t SetGeometry(const TFormatRow& format) override;
  TCanFormat CanFormat(const TFormatRow& format) override;
  // A block device of a fixed size has no medium to change.
  bool Watch() override { return ufi && mediumWatch.Watch(); }
  TDiskSense Sense() override { return mediumWatch.Sense(); }
  void DiskMayHaveChanged() override {
    mediumWatch.Stop(); // the watch is over
    TDeviceNode::DiskMayHaveChanged();
  }

private:
  uint8_t Failed(TRequest kind, int error) override { return Failed(kind, error, {0, 0, 0}); }
  uint8_t Failed(TRequest kind, int error, ufi::TSense sense);
  uint8_t TransferFailed(TRequest kind, int error) override;
  uint8_t Ready() override;
  uint8_t DiskStatus() override { return disk != nullptr ? uint8_t(ST_OK) : diskStatus; }
  TGeometry Layout() const override { return GeometryOf(*disk); }
  uint8_t FormatLayout(TGeometry& g) override;
  uint8_t Formattable() override;
  uint8_t FormatTrackSide(const TGeometry& g, uint8_t track, uint8_t head) override;
  void Opened() override;
  void Forget() override {
    learned = false;
    noMedium = false;
    formatRow = nullptr; // the disk may be another one
  }
  bool FoundEmpty() const override { return noMedium || TDeviceNode::FoundEmpty(); }
  // A USB floppy drive is a 3.5-inch one: 1.44 MB disks and 720 KB at
  // their own rates.
  uint8_t DriveType() override { return ufi ? uint8_t(DRIVE_1440K) : uint8_t(DRIVE_UNKNOWN); }

  uint8_t Learn();
  uint8_t LearnUfi(unsigned long long bytes);
  bool Rescan();
  bool Capacities(ufi::TFormatCapacities* caps, ufi::TSense* sense);

  const bool ufi; // a USB floppy drive, else a block device of a fixed size
  dev_t rdev = 0;
  bool learned = false;             // `disk` and `diskStatus` describe the disk in the drive
  const TFormatRow* disk = nullptr; // its format, or null and why not in diskStatus
  uint8_t diskStatus = ST_TIMEOUT;
  ufi::TFormatCapacities caps{};         // of a USB floppy drive, valid while `learned`
  const TFormatRow* formatRow = nullptr; // set by set media type, for formatting
  bool rescanDue = false;                // a format changed the medium's capacity
  bool noMedium = false;                 // the drive told it holds no disk
  bool sizeReported = false, formatReported = false, rightsReported = false, rescanReported = false;
  ufi::TMediumWatch mediumWatch;
};

uint8_t TBlockDevice::Failed(TRequest kind, int error, ufi::TSense sense) {
  return ufi::FailureStatus(ufi::TFailure{kind, error, sense});
}

void TBlockDevice::Opened() {
  struct stat st;
  int readOnly = 0;
  rdev = fstat(fd, &st) == 0 ? st.st_rdev : 0;
  if (writeRefusal == 0 && ioctl(fd, BLKROGET, &readOnly) == 0 && readOnly)
    writeRefusal = EROFS;
  learned = false;
}

uint8_t TBlockDevice::Ready() {
  if (fd < 0)
    if (uint8_t status = Open())
      return status;
  return learned ? uint8_t(ST_OK) : Learn();
}

// What disk is in the drive, and whether it can be read at all.
uint8_t TBlockDevice::Learn() {
  unsigned long long bytes = 0;
  if (ioctl(fd, BLKGETSIZE64, &bytes) != 0)
    return Failed(REQ_OPEN, errno);
  learned = true;
  disk = nullptr;
  noMedium = false;
  if (ufi)
    return LearnUfi(bytes);
  if (bytes == 0) { // a card reader without a card
    noMedium = true;
    diskStatus = ST_TIMEOUT;
    return ST_OK;
  }
  disk = FormatOfSize(bytes > UINT32_MAX ? 0 : uint32_t(bytes));
  if (disk == nullptr) {
    // Never written to: whatever it holds is no floppy disk.
    SayOnce(sizeReported, path + " holds " + std::to_string(bytes) +
                              " bytes, the size of no floppy disk format; it is not used");
    diskStatus = ST_TIMEOUT;
  }
  return ST_OK;
}

// The drive's own word on its medium counts; the size of the block device
// lags behind a format until the kernel reads the capacity again.
uint8_t TBlockDevice::LearnUfi(unsigned long long bytes) {
  ufi::TSense sense;
  if (!Capacities(&caps, &sense)) {
    if (sense.key != 0) {
      learned = false;
      noMedium = ufi::NoMedium(sense);
      return Failed(REQ_OPEN, 0, sense);
    }
    // The command did not reach the drive (a kernel that lets this user
    // send none) or got no sensible answer: the block device's size tells
    // the medium, and the drive formats nothing that it lists.
    // A block count past 32 bits is no floppy's; cut to 32 bits, it could
    // come out as one.
    const unsigned long long blocks = bytes / SectorSize;
    caps.medium = bytes != 0 ? ufi::MEDIUM_FORMATTED : ufi::MEDIUM_NONE;
    caps.current = ufi::TCapacity{blocks > UINT32_MAX ? UINT32_MAX : uint32_t(blocks), SectorSize};
    caps.count = 0;
  }
  if (caps.medium == ufi::MEDIUM_NONE) {
    noMedium = true;
    diskStatus = ST_TIMEOUT;
    return ST_OK;
  }
  disk = ufi::FormatOfMedium(caps);
  diskStatus = ST_NO_ADDRESS_MARK; // unformatted, or a format of other sectors
  if (disk != nullptr && bytes != DiskBytes(*disk)) {
    if (!Rescan())
      disk = nullptr;
  }
  return ST_OK;
}

// Asks the kernel to read the capacity again, and reopens the device so
// that the block device has the new size.
bool TBlockDevice::Rescan() {
  rescanDue = false;
  close(fd);
  fd = -1;
  const bool rescanned = RescanDevice("/sys", rdev);
  const int error = errno;
  if (!rescanned)
    SayOnce(rescanReported,
            path + " is formatted, but the kernel was not made to read its new size (" +
                strerror(error) +
                "; only root may ask): take the disk out, put it in again and "
                "initialise it with -I");
  const ufi::TFormatCapacities known = caps;
  const bool wasLearned = learned;
  if (Open() != ST_OK)
    return false;
  caps = known;
  learned = wasLearned;
  unsigned long long bytes = 0;
  return rescanned && disk != nullptr && ioctl(fd, BLKGETSIZE64, &bytes) == 0 &&
         bytes == DiskBytes(*disk);
}

// READ FORMAT CAPACITIES; a medium change that the drive reports first is
// taken note of and the command made again.
bool TBlockDevice::Capacities(ufi::TFormatCapacities* out, ufi::TSense* sense) {
  for (int attempt = 0; attempt < 2; attempt++) {
    uint8_t data[252];
    const TSgResult r = SgCommand(fd, ufi::ReadFormatCapacities(sizeof data), DATA_FROM_DEVICE,
                                  data, sizeof data, COMMAND_TIMEOUT_MS);
    *sense = r.sense;
    if (r.Ok())
      return ufi::ParseFormatCapacities(data, r.received, out);
    if (r.sense.key != 0x06) // anything but a unit attention
      return false;
  }
  return false;
}

// The block layer passes on no sense: the drive is asked what became of
// its medium, which tells a removed, changed or write-protected disk from a
// bad sector.
uint8_t TBlockDevice::TransferFailed(TRequest kind, int error) {
  if (!ufi || error == ENODATA)
    return Failed(kind, error);
  const TSgResult ready =
      SgCommand(fd, ufi::TestUnitReady(), DATA_NONE, nullptr, 0, COMMAND_TIMEOUT_MS);
  if (!ready.Ok()) {
    // Gone or another disk: opened again, the device has the size of what
    // is in the drive then.
    Close();
    return Failed(kind, ready.error, ready.sense);
  }
  if (kind == REQ_WRITE) {
    uint8_t header[ufi::MODE_HEADER] = {};
    const TSgResult mode = SgCommand(fd, ufi::ModeSense10(0x3F, sizeof header), DATA_FROM_DEVICE,
                                     header, sizeof header, COMMAND_TIMEOUT_MS);
    if (mode.Ok() && mode.received == sizeof header && ufi::WriteProtected(header))
      return ST_WRITE_PROTECTED;
  }
  return Failed(kind, error);
}

// INT 13h AH=00h: nothing to reset but what is known of the disk.
uint8_t TBlockDevice::Reset() {
  learned = false;
  return ST_OK;
}

// After a format that changed the medium's capacity the disk is learnt
// again.
uint8_t TBlockDevice::Geometry(TGeometry& g) {
  if (fd >= 0 && rescanDue) {
    learned = false;
    rescanDue = false;
  }
  return TDeviceNode::Geometry(g);
}

// A format lays down the geometry of the media type set last, else the
// disk's own.
uint8_t TBlockDevice::FormatLayout(TGeometry& g) {
  const TFormatRow* row = formatRow != nullptr ? formatRow : disk;
  if (row == nullptr)
    return diskStatus;
  g = GeometryOf(*row);
  return ST_OK;
}

uint8_t TBlockDevice::Formattable() {
  if (ufi)
    return ST_OK;
  SayOnce(formatReported, path + " cannot be formatted: a block device with no floppy controller "
                                 "and no UFI drive behind it");
  return ST_BAD_COMMAND;
}

// INT 13h AH=05h: format one track side with one FORMAT UNIT; the drive
// lays down its own address fields and fills the sectors.
uint8_t TBlockDevice::FormatTrackSide(const TGeometry& g, uint8_t track, uint8_t head) {
  const TFormatRow* row = FormatOf(g);
  if (row == nullptr) // FormatGeometry reports the formats of the table only
    return ST_BAD_COMMAND;
  uint8_t parameters[ufi::FORMAT_PARAMETERS];
  ufi::FormatTrackParameters(head, DiskSectors(*row), SectorSize, parameters);
  const TSgResult r = SgCommand(fd, ufi::FormatUnitTrack(track), DATA_TO_DEVICE, parameters,
                                sizeof parameters, FORMAT_TIMEOUT_MS);
  if (r.error == EPERM || r.error == EACCES)
    SayOnce(rightsReported,
            "the kernel refused FORMAT UNIT for " + path + " (" + strerror(r.error) +
                "): formatting through SG_IO needs raw I/O rights (CAP_SYS_RAWIO), as root has");
  if (!r.Ok())
    return Failed(REQ_FORMAT, r.error, r.sense);
  if (disk != row)
    rescanDue = true; // the medium was unformatted, or of another capacity
  return ST_OK;
}

// INT 13h AH=18h: set the media type for formatting. A USB floppy drive
// takes the formats it lists and refuses the others as a drive of another
// type does; another block device takes only its own.
uint8_t TBlockDevice::SetGeometry(const TFormatRow& format) {
  if (uint8_t status = Ready())
    return Explained(status);
  if (uint8_t status = RefuseIfMounted())
    return status;
  if (!ufi) {
    if (disk == nullptr)
      return Explained(diskStatus);
    return disk == &format ? ST_OK : ST_BAD_COMMAND;
  }
  if (caps.medium == ufi::MEDIUM_NONE)
    return Explained(ST_TIMEOUT);
  // A format the drive does not list is refused before a track is touched;
  // a drive that could not be asked (count 0) is left to answer FORMAT UNIT.
  if (!ufi::CanFormat(caps, format))
    return caps.count > 0 ? ST_MEDIA_UNSUPPORTED : ST_BAD_COMMAND;
  formatRow = &format;
  return ST_OK;
}

// What the drive listed in READ FORMAT CAPACITIES; a drive that listed
// nothing (or could not be asked) tells nothing.
TCanFormat TBlockDevice::CanFormat(const TFormatRow& format) {
  if (!ufi || Ready() != ST_OK || caps.count == 0)
    return FORMATS_UNKNOWN;
  return ufi::CanFormat(caps, format) ? FORMATS_YES : FORMATS_NO;
}

} // namespace

TDriveBackend* MakeBlockDevice(const char* path, char letter, bool ufi) {
  return new TBlockDevice(path, letter, ufi);
}
