// SPDX-License-Identifier: MIT
// A real floppy drive behind the Linux floppy driver: sectors move through
// the block device (one pread or pwrite per run, so the driver reads or
// writes a whole track side in one go), geometry and formatting through the
// driver's floppy ioctls. Raw controller commands (FDRAWCMD) are not used:
// distribution kernels are commonly built without them.
#include "platform/linux/int13/floppy/fdev.h"
#include "platform/linux/int13/device_node.h"
#include "platform/linux/int13/floppy/change_line.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fd.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const unsigned MAX_SECTORS = 64; // more than any track side the driver can lay down

class TFloppyDevice final : public TDeviceNode {
public:
  TFloppyDevice(const char* aPath, char aLetter)
      : TDeviceNode(aPath, aLetter, MAX_SECTORS, "disk or floppy"), changeLine(path) {}

  uint8_t Reset() override;
  uint8_t SetGeometry(const TFormatRow& format) override;
  void UseFormat(const TFormatRow& format) override {
    run = &format;
    if (fd >= 0 && known)
      TakeRunLayout();
  }
  bool Watch() override { return floppyDriver && changeLine.Watch(); }
  TDiskSense Sense() override { return changeLine.Sense(); }
  // The watch is over: its descriptor would keep the drive from formatting.
  void DiskMayHaveChanged() override {
    changeLine.Stop();
    TDeviceNode::DiskMayHaveChanged();
  }

private:
  uint8_t Failed(TRequest kind, int error) override;
  uint8_t Ready() override;
  uint8_t DiskStatus() override;
  // The driver tries its formats on the first sectors of track 0 only.
  bool GeometryByTrackZero() const override { return true; }
  TGeometry Layout() const override {
    return TGeometry{geometry.track, geometry.head, geometry.sect};
  }
  uint8_t FormatLayout(TGeometry& g) override;
  uint8_t FormatTrackSide(const TGeometry& g, uint8_t track, uint8_t head) override;
  int OpenNode() override;
  bool NoDisk(int error) const override;
  void Opened() override { LearnGeometry(); }
  void Forget() override {
    known = false;
    layoutSet = false;
    emptyOpenings = 0; // the disk may be another one
  }
  bool FoundEmpty() const override { return emptyOpenings >= 2 && TDeviceNode::FoundEmpty(); }
  // The driver's CMOS type is the BIOS's drive type; it is known once a
  // call has opened the drive.
  uint8_t DriveType() override { return cmos >= 0 && cmos <= 6 ? uint8_t(cmos) : 0; }

  void LearnGeometry();
  void TakeRunLayout();
  void KeepRunLayout();
  int ControlIoctl(unsigned long command, unsigned long argument);

  bool floppyDriver = true; // the device takes the floppy ioctls
  floppy_struct geometry{}; // of the disk in the drive, valid when `known`
  bool known = false;
  int cmos = 0;                    // drive type
  const TFormatRow* run = nullptr; // the format of the run, once told
  bool layoutSet = false;          // a layout was given and may yet be dropped
  unsigned layoutChecks = 0;       // looks that found it held, since it was given
  // A drive's change line stays set after a disk goes in until the head has
  // stepped, so the first opening of a disk just put in can fail as that of
  // an empty drive does; only a second one in a row tells an empty drive.
  unsigned emptyOpenings = 0; // in a row, since the last that found a disk
  fdev::TChangeLine changeLine;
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
    } else if (layoutSet) {
      KeepRunLayout();
    }
  }
  return fd >= 0 ? 0 : Open();
}

// On a disk just put in, the drive's change line stays set until the head
// steps, and the driver, seeing it at the first transfer, drops the layout
// it was given (the run's, or a media type's) and finds one of its own
// again. The layout is looked at before each transfer until it has held
// past one, and set again if gone.
void TFloppyDevice::KeepRunLayout() {
  floppy_struct g;
  if (ioctl(fd, FDGETPRM, &g) == 0 && g.sect == geometry.sect && g.head == geometry.head &&
      g.track == geometry.track && g.stretch == geometry.stretch && g.rate == geometry.rate) {
    if (++layoutChecks >= 2)
      layoutSet = false;
    return;
  }
  floppy_struct params = geometry;
  if (ControlIoctl(FDSETPRM, reinterpret_cast<unsigned long>(&params)) == 0)
    layoutChecks = 0;
  else
    layoutSet = false; // the driver takes it no more: its own finding stands
}

int TFloppyDevice::OpenNode() {
  int f = TDeviceNode::OpenNode();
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
  const int error = errno;
  emptyOpenings = f < 0 && NoDisk(error) ? emptyOpenings + 1 : 0;
  errno = error;
  return f;
}

// ENXIO is the driver's answer for an empty drive.
bool TFloppyDevice::NoDisk(int error) const {
  return error == ENXIO || TDeviceNode::NoDisk(error);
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
  if (known)
    TakeRunLayout();
}

// A disk the driver found in a format of the run's data rate may be of the
// run's format, which the driver's probe cannot tell from its own: the run's
// layout is set on the autodetecting node, where it holds until the disk
// changes. A disk it found nothing on (unformatted) keeps answering so.
void TFloppyDevice::TakeRunLayout() {
  const fdev::TMediaRow* row = run != nullptr ? fdev::MediaRow(*run, cmos) : nullptr;
  // A mounted file system would read and write by the new layout too.
  if (row == nullptr || !fdev::RunLayoutWanted(geometry, *row) || mounts.Mounted(path))
    return;
  floppy_struct params = fdev::DriverParams(*row);
  if (ControlIoctl(FDSETPRM, reinterpret_cast<unsigned long>(&params)) == 0) {
    geometry = params;
    layoutSet = true;
    layoutChecks = 0;
  }
}

// The driver takes configuration requests only on a descriptor open for
// writing. A write-protected disk is open for reading only; a descriptor
// opened for requests alone (access mode 3) serves then, as it does for an
// empty drive.
int TFloppyDevice::ControlIoctl(unsigned long command, unsigned long argument) {
  if (fd >= 0 && Writable())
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

uint8_t TFloppyDevice::Failed(TRequest kind, int error) {
  fdev::TFailure failure{kind, error};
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
    return Failed(REQ_RESET, errno);
  return 0;
}

uint8_t TFloppyDevice::DiskStatus() {
  if (!known)
    LearnGeometry(); // a failed read may have taught the driver the format
  return known ? uint8_t(ST_OK) : uint8_t(ST_NO_ADDRESS_MARK);
}

// The driver formats with the geometry it holds: the one set by set media
// type, or the one it found on the disk.
uint8_t TFloppyDevice::FormatLayout(TGeometry& g) {
  if (!known)
    return Failed(REQ_FORMAT, EINVAL); // no geometry: set media first
  g = Layout();
  return ST_OK;
}

// INT 13h AH=05h: format one track side. The driver lays down the address
// fields of the geometry it holds, the one FormatGeometry reported, itself:
// sectors numbered from 1 in the order it finds best, each filled with F6h,
// just what the checked fields ask for.
uint8_t TFloppyDevice::FormatTrackSide(const TGeometry&, uint8_t track, uint8_t head) {
  format_descr side = {};
  side.head = head;
  side.track = track; // the drive is the descriptor's
  int result = ioctl(fd, FDFMTBEG, 0);
  if (result == 0)
    result = ioctl(fd, FDFMTTRK, &side);
  const int error = errno;
  ioctl(fd, FDFMTEND, 0);
  return result == 0 ? uint8_t(ST_OK) : Failed(REQ_FORMAT, error);
}

// INT 13h AH=18h: set the media type for formatting.
uint8_t TFloppyDevice::SetGeometry(const TFormatRow& format) {
  // Without a disk the driver takes the geometry all the same.
  if (uint8_t status = Ready(); status && openError != ENXIO)
    return status;
  if (uint8_t status = RefuseIfMounted())
    return status;
  if (!floppyDriver) // a node without the floppy driver takes no geometry
    return Failed(REQ_SET_MEDIA, EINVAL);
  // The media type names tracks and sectors, not sides: 40 tracks of 8 or
  // 9 sectors are the double-sided format as well as the single-sided one.
  // The run's format tells which; the layout stays on the drive after the
  // run, for whoever mounts the disk next.
  const TFormatRow& wanted =
      run != nullptr && run->tracks == format.tracks && run->sectors == format.sectors ? *run
                                                                                       : format;
  const fdev::TMediaRow* row = fdev::MediaRow(wanted, cmos);
  if (!row) // a format of another type of drive
    return ST_MEDIA_UNSUPPORTED;
  floppy_struct params = fdev::DriverParams(*row);
  if (ControlIoctl(FDSETPRM, reinterpret_cast<unsigned long>(&params)) != 0)
    return Failed(REQ_SET_MEDIA, errno);
  geometry = params;
  known = true;
  layoutSet = true;
  layoutChecks = 0;
  return ST_OK;
}

} // namespace

TDriveBackend* MakeFloppyDevice(const char* path, char letter) {
  return new TFloppyDevice(path, letter);
}
