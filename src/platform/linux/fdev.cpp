// SPDX-License-Identifier: MIT
// A real floppy drive behind the Linux floppy driver: sectors move through
// the block device (one pread or pwrite per run, so the driver reads or
// writes a whole track side in one go), geometry and formatting through the
// driver's floppy ioctls. Raw controller commands (FDRAWCMD) are not used:
// distribution kernels are commonly built without them.
#include "platform/linux/fdev.h"
#include "platform/linux/device_node.h"
#include "platform/linux/drive_backend.h"
#include "platform/linux/mounts.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fd.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using fdev::TFailure;
using fdev::TRequestKind;

const unsigned MAX_SECTORS = 64; // more than any track side the driver can lay down

floppy_struct ToParams(const fdev::TMediaRow& row) {
  const TFormatRow& format = *row.format;
  floppy_struct p = {};
  p.size = unsigned(format.tracks) * Sides * unsigned(format.sectors);
  p.sect = unsigned(format.sectors);
  p.head = Sides;
  p.track = unsigned(format.tracks);
  p.stretch = row.stretch;
  p.gap = row.gap;
  p.rate = row.rate;
  p.spec1 = row.spec1;
  p.fmt_gap = row.fmtGap;
  return p;
}

class TFloppyDevice final : public TDriveBackend {
public:
  TFloppyDevice(const char* aPath, char aLetter)
      : path(aPath), letter(aLetter), bounce(MAX_SECTORS) {}
  ~TFloppyDevice() override { Close(); }
  TFloppyDevice(const TFloppyDevice&) = delete;
  TFloppyDevice& operator=(const TFloppyDevice&) = delete;

  uint8_t Reset() override;
  uint8_t Geometry(TGeometry& g) override;
  uint8_t FormatGeometry(unsigned sectors, TGeometry& g) override;
  uint8_t ReadRun(const TRun& run, PByte data) override;
  uint8_t WriteRun(const TRun& run, PCByte data) override;
  uint8_t FormatSide(uint8_t track, uint8_t head) override;
  uint8_t SetGeometry(const TFormatRow& format) override;
  void DiskMayHaveChanged() override {
    Close();
    mounts.Forget();
  }

private:
  uint8_t Ready();
  uint8_t Open();
  void Close();
  void LearnGeometry();
  uint8_t RefuseIfMounted() { return mounts.Refuse(path, letter); }
  int ControlIoctl(unsigned long command, unsigned long argument);
  uint8_t Failed(TRequestKind kind, int error);
  uint8_t NotWritable(TRequestKind kind);
  void ReportAccess(int error, const char* what);
  void Say(const std::string& line) { DriveSays(letter, line); }
  off_t Offset(const TRun& run) const {
    return off_t((run.track * geometry.head + run.head) * geometry.sect + (run.sector - 1u)) *
           SectorSize;
  }

  std::string path;
  char letter;
  TBounceBuffer bounce;
  int fd = -1;
  bool writable = false;    // fd is open for writing
  int writeRefusal = 0;     // else why not: EROFS (write-protected disk), EACCES, EPERM
  bool floppyDriver = true; // the device takes the floppy ioctls
  floppy_struct geometry{}; // of the disk in the drive, valid when `known`
  bool known = false;
  int cmos = 0;      // drive type
  int openError = 0; // of the last open that failed
  bool openReported = false;
  TMountCheck mounts;
};

// Opens the drive unless open, and reopens it when the driver has seen the
// disk change since the last call: the reopening makes it detect the new
// disk's format.
uint8_t TFloppyDevice::Ready() {
  if (fd >= 0 && floppyDriver) {
    floppy_drive_struct state;
    if (ioctl(fd, FDPOLLDRVSTAT, &state) == 0 && (state.flags & FD_DISK_CHANGED)) {
      Close();
      mounts.LookAgain();
    }
  }
  return fd >= 0 ? 0 : Open();
}

uint8_t TFloppyDevice::Open() {
  int f = OpenForTransfers(path.c_str(), &writeRefusal);
  if (f < 0 && errno == ENXIO) {
    // The driver answers ENXIO for an empty drive and also for a disk whose
    // first sector it cannot read, such as an unformatted one. Opened
    // without that check, the drive's flags tell the two apart; a disk
    // that is there can still be formatted.
    f = open(path.c_str(), (writeRefusal ? O_RDONLY : O_RDWR) | O_DIRECT | O_NONBLOCK | O_CLOEXEC);
    floppy_drive_struct state;
    if (f >= 0 && (ioctl(f, FDGETDRVSTAT, &state) != 0 || (state.flags & FD_DISK_CHANGED))) {
      close(f);
      f = -1;
      errno = ENXIO;
    } else if (f >= 0) {
      fcntl(f, F_SETFL, fcntl(f, F_GETFL) & ~O_NONBLOCK);
    }
  }
  if (f < 0) {
    int error = openError = errno;
    if (error == EACCES || error == EPERM)
      ReportAccess(error, "no access to ");
    else if (error != ENXIO && error != ENOMEDIUM && !openReported) {
      openReported = true;
      Say("cannot open " + path + ": " + strerror(error));
    }
    return Failed(fdev::REQ_OPEN, error);
  }
  fd = f;
  writable = writeRefusal == 0;
  LearnGeometry();
  return 0;
}

void TFloppyDevice::ReportAccess(int error, const char* what) {
  if (openReported)
    return;
  openReported = true;
  Say(what + path + " (" + strerror(error) +
      "); membership of the group disk or floppy is the usual remedy");
}

// A write or format on a drive open for reading only: refused by the disk's
// write protection or by the device's permissions.
uint8_t TFloppyDevice::NotWritable(TRequestKind kind) {
  if (writeRefusal == EACCES || writeRefusal == EPERM)
    ReportAccess(writeRefusal, "no write access to ");
  return Failed(kind, writeRefusal ? writeRefusal : EROFS);
}

void TFloppyDevice::Close() {
  if (fd >= 0)
    close(fd);
  fd = -1;
  known = false;
}

void TFloppyDevice::LearnGeometry() {
  floppy_struct g;
  if (ioctl(fd, FDGETPRM, &g) == 0) {
    floppyDriver = true;
    known = g.sect >= 1 && g.sect <= MAX_SECTORS && g.head >= 1 && g.head <= 2 && g.track >= 1 &&
            FD_SECTSIZE(&g) == SectorSize;
    geometry = g;
  } else {
    // ENODEV: the driver found no format it knows on the disk. ENOTTY or
    // EINVAL: no floppy driver behind the node at all (other block devices
    // have backends of their own, so this is a node under /dev that is no
    // block device); it is sent no more floppy requests.
    floppyDriver = errno != ENOTTY && errno != EINVAL;
    known = false;
  }
  floppy_drive_params drive;
  cmos = floppyDriver && ioctl(fd, FDGETDRVPRM, &drive) == 0 ? drive.cmos : 0;
}

// The driver takes configuration requests only on a descriptor open for
// writing. A write-protected disk is open for reading only; a descriptor
// opened for requests alone (access mode 3) serves then, as it does for an
// empty drive.
int TFloppyDevice::ControlIoctl(unsigned long command, unsigned long argument) {
  if (fd >= 0 && writable)
    return ioctl(fd, command, argument);
  int control = open(path.c_str(), O_ACCMODE | O_NONBLOCK | O_CLOEXEC);
  if (control < 0)
    return -1;
  int result = ioctl(control, command, argument);
  int error = errno;
  close(control);
  errno = error;
  return result;
}

uint8_t TFloppyDevice::Failed(TRequestKind kind, int error) {
  TFailure failure{kind, error};
  floppy_drive_struct state;
  floppy_fdc_state fdc;
  if (fd >= 0 && floppyDriver && ioctl(fd, FDPOLLDRVSTAT, &state) == 0) {
    failure.stateKnown = true;
    failure.flags = state.flags;
    failure.track = state.track;
    failure.fdcReset = ioctl(fd, FDGETFDCSTAT, &fdc) == 0 && fdc.reset;
  }
  return fdev::FailureStatus(failure);
}

// INT 13h AH=00h: reset the controller. It needs no disk, so an empty drive
// is reset too.
uint8_t TFloppyDevice::Reset() {
  if (uint8_t status = Ready(); status && openError != ENXIO)
    return status;
  if (ControlIoctl(FDRESET, FD_RESET_ALWAYS) != 0)
    return Failed(fdev::REQ_RESET, errno);
  return 0;
}

uint8_t TFloppyDevice::Geometry(TGeometry& g) {
  if (uint8_t status = Ready())
    return status;
  if (!known)
    LearnGeometry(); // a failed read may have taught the driver the format
  if (!known)
    return ST_NO_ADDRESS_MARK;
  g = TGeometry{geometry.track, geometry.head, geometry.sect};
  return ST_OK;
}

// The driver formats with the geometry it holds: the one set by set media
// type, or the one it found on the disk.
uint8_t TFloppyDevice::FormatGeometry(unsigned, TGeometry& g) {
  if (uint8_t status = Ready())
    return status;
  if (!known)
    return Failed(fdev::REQ_FORMAT, EINVAL); // no geometry: set media first
  g = TGeometry{geometry.track, geometry.head, geometry.sect};
  return ST_OK;
}

// INT 13h AH=02h: read sectors.
uint8_t TFloppyDevice::ReadRun(const TRun& run, PByte data) {
  if (!bounce.Ok())
    return Failed(fdev::REQ_READ, ENOMEM);
  const size_t length = size_t(run.count) * SectorSize;
  // A short transfer stopped at a failing sector; going on from there
  // brings its error. The device may end before the geometry does.
  const TIoResult io = bounce.ReadAt(fd, data, length, Offset(run));
  if (io.done < length)
    return Failed(fdev::REQ_READ, io.error != 0 ? io.error : ENOSPC);
  return ST_OK;
}

// INT 13h AH=03h: write sectors.
uint8_t TFloppyDevice::WriteRun(const TRun& run, PCByte data) {
  if (uint8_t status = RefuseIfMounted())
    return status;
  if (!writable)
    return NotWritable(fdev::REQ_WRITE);
  if (!bounce.Ok())
    return Failed(fdev::REQ_WRITE, ENOMEM);
  const size_t length = size_t(run.count) * SectorSize;
  const TIoResult io = bounce.WriteAt(fd, data, length, Offset(run));
  if (io.done < length)
    return Failed(fdev::REQ_WRITE, io.error);
  return ST_OK;
}

// INT 13h AH=05h: format one track side. The driver lays down the address
// fields of its geometry itself, sectors numbered from 1 in the order it
// finds best, each filled with F6h: just what the checked fields ask for.
uint8_t TFloppyDevice::FormatSide(uint8_t track, uint8_t head) {
  if (uint8_t status = RefuseIfMounted())
    return status;
  if (!writable)
    return NotWritable(fdev::REQ_FORMAT);
  format_descr side = {};
  side.head = head;
  side.track = track; // the drive is the descriptor's
  int result = ioctl(fd, FDFMTBEG, 0);
  if (result == 0)
    result = ioctl(fd, FDFMTTRK, &side);
  const int error = errno;
  ioctl(fd, FDFMTEND, 0);
  return result == 0 ? uint8_t(ST_OK) : Failed(fdev::REQ_FORMAT, error);
}

// INT 13h AH=18h: set the media type for formatting.
uint8_t TFloppyDevice::SetGeometry(const TFormatRow& format) {
  // Without a disk the driver takes the geometry all the same.
  if (uint8_t status = Ready(); status && openError != ENXIO)
    return status;
  if (uint8_t status = RefuseIfMounted())
    return status;
  const fdev::TMediaRow* row = fdev::MediaRow(format, cmos);
  if (!row || !floppyDriver) // a node without the floppy driver takes no geometry
    return Failed(fdev::REQ_SET_MEDIA, EINVAL);
  floppy_struct params = ToParams(*row);
  if (ControlIoctl(FDSETPRM, reinterpret_cast<unsigned long>(&params)) != 0)
    return Failed(fdev::REQ_SET_MEDIA, errno);
  geometry = params;
  known = true;
  return ST_OK;
}

} // namespace

TDriveBackend* MakeFloppyDevice(const char* path, char letter) {
  return new TFloppyDevice(path, letter);
}
