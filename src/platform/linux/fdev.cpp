// SPDX-License-Identifier: MIT
// A real floppy drive behind the Linux floppy driver: sectors move through
// the block device (one pread or pwrite per call, so the driver reads or
// writes a whole track side in one go), geometry and formatting through the
// driver's floppy ioctls. Raw controller commands (FDRAWCMD) are not used:
// distribution kernels are commonly built without them.
#include "platform/linux/fdev.h"
#include "floppy/fdisk.h"
#include "platform/console.h"
#include "platform/linux/drive_backend.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fd.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fdev {

namespace {

const unsigned ALL_DRIVES = 1u << 0; // CMOS type 0: the drive type is not known

const unsigned DRIVE_360 = 1u << 1, DRIVE_1200 = 1u << 2, DRIVE_720 = 1u << 3, DRIVE_1440 = 1u << 4,
               DRIVE_2880 = 1u << 5 | 1u << 6;

// The five PC formats in the floppy driver's own parameter table, with the
// drive types whose set-media service takes each. 360 KB and 720 KB have a
// second row for the 1.2 MB drive, which spins at 360 rpm and so needs
// 300 kbit/s, and steps twice per track for 40 tracks.
const TMediaRow MediaRows[] = {
    // code  name   size sect head track stretch gap rate  spec1 fmt_gap  drives
    {360, "d360", 720, 9, 2, 40, 0, 0x2A, 0x02, 0xDF, 0x50, ALL_DRIVES | DRIVE_360},
    {360, "h360", 720, 9, 2, 40, 1, 0x23, 0x01, 0xDF, 0x50, DRIVE_1200},
    {720, "D720", 1440, 9, 2, 80, 0, 0x2A, 0x02, 0xDF, 0x50,
     ALL_DRIVES | DRIVE_720 | DRIVE_1440 | DRIVE_2880},
    {720, "h720", 1440, 9, 2, 80, 0, 0x23, 0x01, 0xDF, 0x50, DRIVE_1200},
    {1200, "h1200", 2400, 15, 2, 80, 0, 0x1B, 0x00, 0xDF, 0x54, ALL_DRIVES | DRIVE_1200},
    {1440, "H1440", 2880, 18, 2, 80, 0, 0x1B, 0x00, 0xCF, 0x6C,
     ALL_DRIVES | DRIVE_1440 | DRIVE_2880},
    // rate 0x43: 1 Mbit/s with perpendicular recording
    {2880, "E2880", 5760, 36, 2, 80, 0, 0x1B, 0x43, 0xAF, 0x54, ALL_DRIVES | DRIVE_2880},
};

const unsigned FLOPPY_MAJOR = 2; // block major number of the floppy driver

unsigned FloppyUnit(dev_t device) {
  unsigned m = minor(device);
  return (m & 3) | ((m & 0x80) >> 5); // units 0-3 in the low bits, 4-7 with bit 7
}

// /proc/self/mounts writes blanks, tabs, newlines and backslashes in names
// as a backslash and three octal digits.
std::string Unescape(const char* field) {
  std::string text;
  for (const char* p = field; *p; p++) {
    if (p[0] == '\\' && p[1] >= '0' && p[1] <= '3' && p[2] >= '0' && p[2] <= '7' && p[3] >= '0' &&
        p[3] <= '7') {
      text += char((p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0'));
      p += 3;
    } else {
      text += *p;
    }
  }
  return text;
}

} // namespace

const TMediaRow* MediaRow(int tracks, int sectors, int cmos) {
  unsigned drive = cmos >= 1 && cmos <= 6 ? 1u << cmos : ALL_DRIVES;
  for (const TMediaRow& row : MediaRows)
    if (int(row.track) == tracks && int(row.sect) == sectors && (row.drives & drive))
      return &row;
  return nullptr;
}

const TMediaRow* MediaRowBySize(unsigned long long bytes) {
  for (const TMediaRow& row : MediaRows)
    if (row.size * 512ull == bytes)
      return &row;
  return nullptr;
}

uint8_t FailureStatus(const TFailure& f) {
  typedef TFloppyDisk T;
  // A drive that cannot be opened is, to the program, a drive without a
  // disk; only a write-protected disk says more.
  if (f.kind == REQ_OPEN)
    return f.error == EROFS ? T::WRITE_PROTECTED : T::DRIVE_DOESNT_RESPOND;
  switch (f.error) {
  case ENXIO:     // the driver's answer for an empty drive
  case ENOMEDIUM: // and other drivers'
  case ENODEV:    // no such drive
  case ENOENT:    // no such device node
  case EBUSY:     // held by another program
  case ETIMEDOUT:
    return T::DRIVE_DOESNT_RESPOND;
  case EROFS:
    return T::WRITE_PROTECTED;
  case EACCES: // the user may read the disk but not change it: protected, for this user
  case EPERM:
    return f.kind == REQ_WRITE || f.kind == REQ_FORMAT ? T::WRITE_PROTECTED : T::UNKNOWN_COMMAND;
  case EINVAL:     // parameters the driver does not take
  case ENOTTY:     // not a floppy driver device
  case EOPNOTSUPP: // a request this driver lacks
    return T::UNKNOWN_COMMAND;
  case ENOSPC: // past the end of the device
    return T::SECTOR_NOT_FOUND;
  case EIO:
    break;
  default:
    return T::BIOS_FAILURE;
  }
  // An I/O error: the driver has given up after its own retries. Its view
  // of the drive afterwards says what kind of failure it was, as far as it
  // tells.
  if (f.stateKnown) {
    if (f.flags & FD_DISK_CHANGED) // the disk went away, or is another one
      return T::DRIVE_DOESNT_RESPOND;
    if ((f.kind == REQ_WRITE || f.kind == REQ_FORMAT) && !(f.flags & FD_DISK_WRITABLE))
      return T::WRITE_PROTECTED;
    if (f.fdcReset) // the controller stopped answering and awaits a reset
      return T::CONTROLLER_FAILURE;
    if (f.track < 0) // the driver lost the head position: seek or recalibrate failed
      return T::TRACK_NOT_FOUND;
  }
  switch (f.kind) {
  case REQ_OPEN:
    break;
  case REQ_READ: // a present disk that cannot be read: bad data or sector IDs
    return T::READ_ERROR;
  case REQ_WRITE: // a write finds the sector IDs first: those it could not find
    return T::SECTOR_NOT_FOUND;
  case REQ_FORMAT: // formatting needs nothing from the disk: the controller failed
    return T::CONTROLLER_FAILURE;
  case REQ_RESET:
    return T::RESET_UNSUCCESSFULL;
  case REQ_SET_MEDIA:
    return T::INIT_FAILURE;
  }
  return T::BIOS_FAILURE;
}

bool SameDrive(dev_t a, dev_t b) {
  if (a == b)
    return true;
  return major(a) == FLOPPY_MAJOR && major(b) == FLOPPY_MAJOR && FloppyUnit(a) == FloppyUnit(b);
}

bool FindMount(const char* mountsFile, dev_t rdev, bool (*rdevOf)(const char* path, dev_t* rdev),
               std::string* device, std::string* mountPoint) {
  FILE* file = fopen(mountsFile, "re");
  if (!file)
    return false;
  char* line = nullptr;
  size_t capacity = 0;
  bool found = false;
  while (!found && getline(&line, &capacity, file) >= 0) {
    char* save = nullptr;
    const char* source = strtok_r(line, " \t\n", &save);
    const char* target = source ? strtok_r(nullptr, " \t\n", &save) : nullptr;
    if (!target)
      continue;
    std::string name = Unescape(source);
    dev_t number;
    if (name[0] == '/' && rdevOf(name.c_str(), &number) && SameDrive(number, rdev)) {
      *device = name;
      *mountPoint = Unescape(target);
      found = true;
    }
  }
  free(line);
  fclose(file);
  return found;
}

} // namespace fdev

namespace {

using fdev::TFailure;
using fdev::TRequestKind;
typedef TFloppyDisk T;

const unsigned SECTOR_SIZE = 512;
const unsigned MAX_SECTORS = 64; // more than any track side the driver can lay down

bool BlockDeviceNumber(const char* path, dev_t* rdev) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISBLK(st.st_mode))
    return false;
  *rdev = st.st_rdev;
  return true;
}

floppy_struct ToParams(const fdev::TMediaRow& row) {
  floppy_struct p = {};
  p.size = row.size;
  p.sect = row.sect;
  p.head = row.head;
  p.track = row.track;
  p.stretch = row.stretch;
  p.gap = row.gap;
  p.rate = row.rate;
  p.spec1 = row.spec1;
  p.fmt_gap = row.fmtGap;
  return p;
}

class TFloppyDevice final : public TDriveBackend {
public:
  TFloppyDevice(const char* path, char letter) : path(path), letter(letter) {
    bounce = static_cast<PByte>(aligned_alloc(4096, MAX_SECTORS * SECTOR_SIZE));
  }
  ~TFloppyDevice() override {
    Close();
    free(bounce);
  }
  TFloppyDevice(const TFloppyDevice&) = delete;
  TFloppyDevice& operator=(const TFloppyDevice&) = delete;

  uint8_t Reset() override;
  uint8_t Read(const TDiskRequest& request) override;
  uint8_t Write(const TDiskRequest& request) override;
  uint8_t Format(const TDiskRequest& request) override;
  uint8_t SetMedia(uint8_t maxTrack, uint8_t sectors) override;
  void MediaMayHaveChanged() override {
    Close();
    mountReported = false; // the user may have unmounted it meanwhile
  }

private:
  uint8_t Ready();
  uint8_t Open();
  void Close();
  void LearnGeometry();
  uint8_t CheckAddress(unsigned track, unsigned head, unsigned sector, unsigned count);
  uint8_t Transfer(TRequestKind kind, const TDiskRequest& request);
  uint8_t RefuseIfMounted();
  int ControlIoctl(unsigned long command, unsigned long argument);
  uint8_t Failed(TRequestKind kind, int error);
  uint8_t NotWritable(TRequestKind kind);
  void ReportAccess(int error, const char* what);
  void Say(const std::string& line);

  std::string path;
  char letter;
  PByte bounce; // O_DIRECT wants sector-aligned memory; the callers' buffers need not be
  int fd = -1;
  bool writable = false;    // fd is open for writing
  int writeRefusal = 0;     // else why not: EROFS (write-protected disk), EACCES, EPERM
  bool floppyDriver = true; // the device takes the floppy ioctls
  floppy_struct geometry{}; // of the disk in the drive, valid when `known`
  bool known = false;
  int cmos = 0;      // drive type
  int openError = 0; // of the last open that failed
  bool openReported = false, mountReported = false;
};

void TFloppyDevice::Say(const std::string& line) {
  std::string text = std::string("Drive ") + letter + ": " + line + "\n";
  ConWrite(ERR_STREAM, text.c_str(), unsigned(text.size()));
}

// Opens the drive unless open, and reopens it when the driver has seen the
// disk change since the last call: the reopening makes it detect the new
// disk's format.
uint8_t TFloppyDevice::Ready() {
  if (fd >= 0 && floppyDriver) {
    floppy_drive_struct state;
    if (ioctl(fd, FDPOLLDRVSTAT, &state) == 0 && (state.flags & FD_DISK_CHANGED))
      Close();
  }
  return fd >= 0 ? 0 : Open();
}

uint8_t TFloppyDevice::Open() {
  // O_DIRECT: every call reaches the drive at once and its outcome comes
  // back with it, instead of a write failing later out of the page cache.
  int f = open(path.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
  writeRefusal = 0;
  if (f < 0 && (errno == EROFS || errno == EACCES || errno == EPERM)) {
    // A write-protected disk, or a user who may only read: reading is
    // still allowed.
    writeRefusal = errno;
    f = open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  }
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
            FD_SECTSIZE(&g) == SECTOR_SIZE;
    geometry = g;
  } else if (errno == ENOTTY || errno == EINVAL) {
    // Not the floppy driver (a USB floppy drive, say): the size of the
    // device is all there is to go by.
    floppyDriver = false;
    unsigned long long bytes = 0;
    const fdev::TMediaRow* row =
        ioctl(fd, BLKGETSIZE64, &bytes) == 0 ? fdev::MediaRowBySize(bytes) : nullptr;
    known = row != nullptr;
    if (row)
      geometry = ToParams(*row);
  } else {
    known = false; // ENODEV: the driver found no format it knows on the disk
  }
  floppy_drive_params drive;
  cmos = floppyDriver && ioctl(fd, FDGETDRVPRM, &drive) == 0 ? drive.cmos : 0;
}

uint8_t TFloppyDevice::CheckAddress(unsigned track, unsigned head, unsigned sector,
                                    unsigned count) {
  if (!known)
    LearnGeometry(); // a failed read may have taught the driver the format
  if (!known)
    return T::NO_ADRESS_MARK;
  if (sector < 1 || sector + count - 1 > geometry.sect || track >= geometry.track ||
      head >= geometry.head)
    return T::SECTOR_NOT_FOUND;
  return 0;
}

uint8_t TFloppyDevice::Transfer(TRequestKind kind, const TDiskRequest& r) {
  if (uint8_t status = CheckAddress(r.track, r.head, r.sector, r.count))
    return status;
  if (!bounce)
    return Failed(kind, ENOMEM);
  off_t offset =
      off_t((r.track * geometry.head + r.head) * geometry.sect + (r.sector - 1u)) * SECTOR_SIZE;
  size_t length = size_t(r.count) * SECTOR_SIZE;
  bool reading = kind == fdev::REQ_READ;
  if (!reading)
    memcpy(bounce, r.buffer, length);
  size_t done = 0;
  while (done < length) {
    ssize_t n = reading ? pread(fd, bounce + done, length - done, offset + off_t(done))
                        : pwrite(fd, bounce + done, length - done, offset + off_t(done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return Failed(kind, errno);
    if (n == 0) // the device ends before the geometry does
      return Failed(kind, ENOSPC);
    // A short transfer stopped at a failing sector; going on from there
    // brings its error.
    done += size_t(n);
  }
  if (reading)
    memcpy(r.buffer, bounce, length);
  return 0;
}

uint8_t TFloppyDevice::RefuseIfMounted() {
  dev_t rdev;
  std::string device, mountPoint;
  if (!BlockDeviceNumber(path.c_str(), &rdev) ||
      !fdev::FindMount("/proc/self/mounts", rdev, BlockDeviceNumber, &device, &mountPoint))
    return 0;
  if (!mountReported) {
    mountReported = true;
    std::string as = device == path ? "" : " (as " + device + ")";
    Say(path + " is mounted on " + mountPoint + as +
        "; a mounted disk is not changed, unmount it first");
  }
  return T::WRITE_PROTECTED;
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

// INT 13h AH=02h: read sectors.
uint8_t TFloppyDevice::Read(const TDiskRequest& request) {
  if (uint8_t status = Ready())
    return status;
  return Transfer(fdev::REQ_READ, request);
}

// INT 13h AH=03h: write sectors.
uint8_t TFloppyDevice::Write(const TDiskRequest& request) {
  if (uint8_t status = RefuseIfMounted())
    return status;
  if (uint8_t status = Ready())
    return status;
  if (!writable)
    return NotWritable(fdev::REQ_WRITE);
  return Transfer(fdev::REQ_WRITE, request);
}

// INT 13h AH=05h: format one track side. The driver lays down the address
// fields of the current geometry itself, sectors numbered from 1 in the
// order it finds best, each filled with F6h; so the request must ask for
// just that, in any order.
uint8_t TFloppyDevice::Format(const TDiskRequest& request) {
  if (uint8_t status = RefuseIfMounted())
    return status;
  if (uint8_t status = Ready())
    return status;
  if (!writable)
    return NotWritable(fdev::REQ_FORMAT);
  if (!known)
    return Failed(fdev::REQ_FORMAT, EINVAL); // no geometry: set media first
  if (request.track >= geometry.track || request.head >= geometry.head)
    return T::SECTOR_NOT_FOUND;
  unsigned long seen = 0; // bit n: sector n+1 asked for
  const T::TFormBuffer* fields = reinterpret_cast<const T::TFormBuffer*>(request.buffer);
  for (unsigned i = 0; i < request.count; i++) {
    const T::TFormBuffer& f = fields[i];
    if (f.cylinder != request.track || f.side != request.head || f.BytesPerSector != T::B512 ||
        f.sector < 1 || f.sector > geometry.sect || (seen >> (f.sector - 1) & 1))
      return Failed(fdev::REQ_FORMAT, EINVAL);
    seen |= 1ul << (f.sector - 1);
  }
  if (request.count != geometry.sect)
    return Failed(fdev::REQ_FORMAT, EINVAL);

  format_descr track = {};
  track.head = request.head;
  track.track = request.track; // the drive is the descriptor's
  int result = ioctl(fd, FDFMTBEG, 0);
  if (result == 0)
    result = ioctl(fd, FDFMTTRK, &track);
  int error = errno;
  ioctl(fd, FDFMTEND, 0);
  return result == 0 ? 0 : Failed(fdev::REQ_FORMAT, error);
}

// INT 13h AH=18h: set the media type for formatting.
uint8_t TFloppyDevice::SetMedia(uint8_t maxTrack, uint8_t sectors) {
  if (uint8_t status = RefuseIfMounted())
    return status;
  // Without a disk the driver takes the geometry all the same.
  if (uint8_t status = Ready(); status && openError != ENXIO)
    return status;
  const fdev::TMediaRow* row = fdev::MediaRow(maxTrack + 1, sectors, cmos);
  if (!row)
    return Failed(fdev::REQ_SET_MEDIA, EINVAL);
  floppy_struct params = ToParams(*row);
  if (!floppyDriver) // a fixed geometry: only its own
    return known && geometry.sect == params.sect && geometry.track == params.track
               ? 0
               : Failed(fdev::REQ_SET_MEDIA, EINVAL);
  if (ControlIoctl(FDSETPRM, reinterpret_cast<unsigned long>(&params)) != 0)
    return Failed(fdev::REQ_SET_MEDIA, errno);
  geometry = params;
  known = true;
  return 0;
}

} // namespace

TDriveBackend* MakeFloppyDevice(const char* path, char letter) {
  return new TFloppyDevice(path, letter);
}
