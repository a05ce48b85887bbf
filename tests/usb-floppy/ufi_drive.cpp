// SPDX-License-Identifier: MIT
// A USB floppy drive for the tests: a UFI device (interface class 08h,
// subclass 04h, protocol 00h: Control/Bulk/Interrupt) on FunctionFS, over an
// image file. Behind a USB device controller (dummy_hcd in a test guest) the
// host's own usb-storage, sd and sg drivers see it as they see a drive on a
// real USB port.
//
//   ufi_drive FFS_DIR CONTROL_FILE LOG_FILE
//
// FFS_DIR is a mounted functionfs instance; the drive writes its descriptors
// there and serves the host until the gadget goes away.
//
// The medium is switched through CONTROL_FILE, which the drive reads again
// before every command, so a change takes effect with the host's next
// command. Write it whole (write another file and rename it over this one).
// One setting a line:
//   image PATH     the medium is the image file PATH; without the line the
//                  drive is empty. An image of 0 bytes is an unformatted
//                  medium; its size becomes the format's when it is formatted.
//                  A new PATH, or a new file at PATH, is a medium change.
//   protect        the medium is write-protected
//   bad LBA...     sectors that cannot be read (sense 3/11/00); any number
//                  of lines
// LOG_FILE receives a line per FORMAT UNIT, failed command and unknown
// command, for the tests to look at.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const unsigned BLOCK = 512;
const unsigned TRACKS = 80, SIDES = 2;
const unsigned MAX_BAD = 64;

// The capacities the drive can format, in blocks, with the sectors per
// track side of each and the medium type code of MODE SENSE.
struct TCapacity {
  uint32_t blocks;
  unsigned sectors;
  uint8_t mediumType;
};
const TCapacity Capacities[] = {
    {2880, 18, 0x94}, // 1.44 MB
    {1440, 9, 0x1E},  // 720 KB
    {2400, 15, 0x93}, // 1.2 MB
};

const TCapacity* CapacityOf(uint32_t blocks) {
  for (const TCapacity& c : Capacities)
    if (c.blocks == blocks)
      return &c;
  return nullptr;
}

// Sense keys and additional sense codes that the drive reports.
struct TSense {
  uint8_t key, asc, ascq;
};
const TSense GOOD = {0, 0, 0};
const TSense NOT_READY_NO_MEDIUM = {2, 0x3A, 0};
const TSense MEDIUM_UNFORMATTED = {3, 0x30, 0x01};
const TSense UNRECOVERED_READ = {3, 0x11, 0};
const TSense WRITE_ERROR = {3, 0x0C, 0};
const TSense INVALID_OPCODE = {5, 0x20, 0};
const TSense INVALID_CDB_FIELD = {5, 0x24, 0};
const TSense INVALID_PARAMETER = {5, 0x26, 0};
const TSense LBA_OUT_OF_RANGE = {5, 0x21, 0};
const TSense MEDIUM_CHANGED = {6, 0x28, 0};
const TSense WRITE_PROTECTED = {7, 0x27, 0};

FILE* logFile = stderr;

void Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(logFile, format, args);
  va_end(args);
  fputc('\n', logFile);
  fflush(logFile);
}

[[noreturn]] void Die(const char* what) {
  Log("ufi_drive: %s: %s", what, strerror(errno));
  exit(1);
}

uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint32_t Be24(const uint8_t* p) {
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}
uint32_t Be16(const uint8_t* p) {
  return uint32_t(p[0]) << 8 | p[1];
}
void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
void PutBe24(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 16);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v);
}
void PutLe16(std::vector<uint8_t>& out, unsigned v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  PutLe16(out, v & 0xFFFF);
  PutLe16(out, v >> 16);
}

// ---------------------------------------------------------------- medium

struct TSettings {
  std::string image; // empty: no medium
  bool protect = false;
  std::vector<uint32_t> bad;
};

TSettings ReadSettings(const char* path) {
  TSettings s;
  FILE* f = fopen(path, "re");
  if (!f)
    return s;
  char line[4096];
  while (fgets(line, sizeof line, f)) {
    line[strcspn(line, "\r\n")] = '\0';
    if (strncmp(line, "image ", 6) == 0) {
      s.image = line + 6;
    } else if (strcmp(line, "protect") == 0) {
      s.protect = true;
    } else if (strncmp(line, "bad", 3) == 0) {
      char* p = line + 3;
      for (;;) {
        char* end;
        unsigned long lba = strtoul(p, &end, 0);
        if (end == p)
          break;
        if (s.bad.size() < MAX_BAD)
          s.bad.push_back(uint32_t(lba));
        p = end;
      }
    }
  }
  fclose(f);
  return s;
}

class TMedium {
public:
  explicit TMedium(const char* control) : control(control) {}

  // Takes up the control file's settings: a medium that appeared or was
  // swapped is reported once as changed.
  void Refresh() {
    TSettings s = ReadSettings(control);
    protect = s.protect;
    bad = s.bad;
    struct stat st;
    bool present = !s.image.empty() && stat(s.image.c_str(), &st) == 0;
    bool same = present && fd >= 0 && s.image == path && st.st_dev == dev && st.st_ino == ino;
    if (same)
      return;
    if (!present && fd < 0 && !ejected)
      return;
    if (present && ejected && s.image == ejectedPath && st.st_ino == ejectedIno)
      return; // ejected by the host and not put back since
    if (fd >= 0)
      close(fd);
    fd = -1;
    ejected = false;
    path.clear();
    if (!present) {
      Log("medium removed");
      return;
    }
    fd = open(s.image.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      Log("cannot open %s: %s", s.image.c_str(), strerror(errno));
      return;
    }
    path = s.image;
    dev = st.st_dev;
    ino = st.st_ino;
    changed = true;
    Log("medium %s inserted", path.c_str());
  }

  void Eject() {
    if (fd >= 0)
      close(fd);
    fd = -1;
    ejected = true;
    ejectedPath = path;
    ejectedIno = ino;
    path.clear();
    Log("medium ejected by the host");
  }

  bool Present() const { return fd >= 0; }
  bool Protected() const { return protect; }
  bool TakeChange() {
    bool was = changed;
    changed = false;
    return was;
  }
  uint32_t Blocks() const {
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 ? uint32_t(st.st_size / BLOCK) : 0;
  }
  bool Bad(uint32_t lba, uint32_t count) const {
    for (uint32_t b : bad)
      if (b >= lba && b - lba < count)
        return true;
    return false;
  }
  bool Read(uint32_t lba, uint8_t* data, uint32_t count) const {
    return pread(fd, data, size_t(count) * BLOCK, off_t(lba) * BLOCK) == ssize_t(count * BLOCK);
  }
  bool Write(uint32_t lba, const uint8_t* data, uint32_t count) const {
    return pwrite(fd, data, size_t(count) * BLOCK, off_t(lba) * BLOCK) == ssize_t(count * BLOCK);
  }
  // Gives the medium `blocks` blocks (a new format) and fills `count`
  // blocks from `lba` with the format's fill byte.
  bool Format(uint32_t blocks, uint32_t lba, uint32_t count) const {
    if (Blocks() != blocks && ftruncate(fd, off_t(blocks) * BLOCK) != 0)
      return false;
    std::vector<uint8_t> fill(size_t(count) * BLOCK, 0xF6);
    return pwrite(fd, fill.data(), fill.size(), off_t(lba) * BLOCK) == ssize_t(fill.size()) &&
           fsync(fd) == 0;
  }

private:
  const char* control;
  int fd = -1;
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  bool protect = false, changed = false, ejected = false;
  std::string ejectedPath;
  ino_t ejectedIno = 0;
  std::vector<uint32_t> bad;
};

// ---------------------------------------------------------------- USB

struct TEndpoints {
  int ep0, bulkOut, bulkIn, intrIn;
};

void AppendInterface(std::vector<uint8_t>& d) {
  const uint8_t intf[] = {
      9, USB_DT_INTERFACE, 0, 0, 3, 0x08 /* mass storage */, 0x04 /* UFI */, 0x00 /* CBI */, 1};
  d.insert(d.end(), intf, intf + sizeof intf);
}

void AppendEndpoint(std::vector<uint8_t>& d, uint8_t address, uint8_t type, unsigned maxPacket,
                    uint8_t interval) {
  const uint8_t ep[] = {
      7, USB_DT_ENDPOINT, address, type, uint8_t(maxPacket), uint8_t(maxPacket >> 8), interval};
  d.insert(d.end(), ep, ep + sizeof ep);
}

void AppendSpeed(std::vector<uint8_t>& d, unsigned bulkPacket, uint8_t intrInterval) {
  AppendInterface(d);
  AppendEndpoint(d, 1 | USB_DIR_OUT, USB_ENDPOINT_XFER_BULK, bulkPacket, 0);
  AppendEndpoint(d, 2 | USB_DIR_IN, USB_ENDPOINT_XFER_BULK, bulkPacket, 0);
  AppendEndpoint(d, 3 | USB_DIR_IN, USB_ENDPOINT_XFER_INT, 2, intrInterval);
}

void WriteAll(int fd, const std::vector<uint8_t>& data, const char* what) {
  if (write(fd, data.data(), data.size()) != ssize_t(data.size()))
    Die(what);
}

TEndpoints OpenFunction(const std::string& dir) {
  TEndpoints e;
  e.ep0 = open((dir + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
  if (e.ep0 < 0)
    Die("ep0");

  std::vector<uint8_t> speeds;
  AppendSpeed(speeds, 64, 32); // full speed: interval in frames
  AppendSpeed(speeds, 512, 8); // high speed: 2^(8-1) microframes
  std::vector<uint8_t> descs;
  PutLe32(descs, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
  PutLe32(descs, uint32_t(20 + speeds.size()));
  PutLe32(descs, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
  PutLe32(descs, 4); // descriptors at full speed
  PutLe32(descs, 4); // and at high speed
  descs.insert(descs.end(), speeds.begin(), speeds.end());
  WriteAll(e.ep0, descs, "descriptors");

  // The strings blob ends with the last string's NUL: functionfs refuses
  // the blob when anything follows.
  const char name[] = "UFI floppy drive";
  std::vector<uint8_t> strings;
  PutLe32(strings, FUNCTIONFS_STRINGS_MAGIC);
  PutLe32(strings, uint32_t(16 + 2 + sizeof name));
  PutLe32(strings, 1); // strings
  PutLe32(strings, 1); // languages
  PutLe16(strings, 0x0409);
  strings.insert(strings.end(), name, name + sizeof name);
  WriteAll(e.ep0, strings, "strings");

  e.bulkOut = open((dir + "/ep1").c_str(), O_RDWR | O_CLOEXEC);
  e.bulkIn = open((dir + "/ep2").c_str(), O_RDWR | O_CLOEXEC);
  e.intrIn = open((dir + "/ep3").c_str(), O_RDWR | O_CLOEXEC);
  if (e.bulkOut < 0 || e.bulkIn < 0 || e.intrIn < 0)
    Die("endpoint files");
  return e;
}

// ---------------------------------------------------------------- commands

enum TOpcode : uint8_t {
  TEST_UNIT_READY = 0x00,
  REQUEST_SENSE = 0x03,
  FORMAT_UNIT = 0x04,
  INQUIRY = 0x12,
  MODE_SELECT_6 = 0x15,
  START_STOP_UNIT = 0x1B,
  SEND_DIAGNOSTIC = 0x1D,
  PREVENT_ALLOW = 0x1E,
  READ_FORMAT_CAPACITIES = 0x23,
  READ_CAPACITY = 0x25,
  READ_10 = 0x28,
  WRITE_10 = 0x2A,
  SEEK_10 = 0x2B,
  VERIFY_10 = 0x2F,
  MODE_SELECT_10 = 0x55,
  MODE_SENSE_10 = 0x5A,
  READ_12 = 0xA8,
  WRITE_12 = 0xAA,
};

class TDrive {
public:
  TDrive(TEndpoints e, const char* control) : ep(e), medium(control) {}
  void Command(const uint8_t* cdb);

private:
  // The three ends of a command: data to the host, data from the host, and
  // the 2-byte status (ASC, ASCQ) on the interrupt endpoint. A command that
  // fails before its data phase stalls the bulk pipe instead, and the host
  // asks for the sense.
  void DataIn(const uint8_t* data, size_t length, size_t allocation);
  bool DataOut(uint8_t* data, size_t length);
  void Status(const TSense& s);
  void StallIn(const TSense& s);
  void StallOut(const TSense& s);
  void Fail(const uint8_t* cdb, const TSense& s, bool dataIn);
  // The medium's state for a command that needs it; GOOD when it may go on.
  TSense Ready(bool formatted);

  void Inquiry(const uint8_t* cdb);
  void RequestSense(const uint8_t* cdb);
  void ReadFormatCapacities(const uint8_t* cdb);
  void ReadCapacity(const uint8_t* cdb);
  void ModeSense(const uint8_t* cdb);
  void Read(const uint8_t* cdb, uint32_t lba, uint32_t count);
  void Write(const uint8_t* cdb, uint32_t lba, uint32_t count);
  void FormatUnit(const uint8_t* cdb);

  TEndpoints ep;
  TMedium medium;
  TSense sense = GOOD; // of the last failed command, until REQUEST SENSE
  std::vector<uint8_t> buffer;
};

void TDrive::DataIn(const uint8_t* data, size_t length, size_t allocation) {
  size_t n = length < allocation ? length : allocation;
  if (n > 0 && write(ep.bulkIn, data, n) != ssize_t(n))
    Log("data to the host: %s", strerror(errno));
}

bool TDrive::DataOut(uint8_t* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = read(ep.bulkOut, data + done, length - done);
    if (n <= 0) {
      Log("data from the host: %s", n < 0 ? strerror(errno) : "end");
      return false;
    }
    done += size_t(n);
  }
  return true;
}

void TDrive::Status(const TSense& s) {
  sense = s;
  const uint8_t status[2] = {s.asc, s.ascq};
  if (write(ep.intrIn, status, 2) != 2)
    Log("status: %s", strerror(errno));
}

// I/O against an endpoint's direction makes functionfs halt it.
void TDrive::StallIn(const TSense& s) {
  sense = s;
  uint8_t dummy;
  if (read(ep.bulkIn, &dummy, 1) >= 0 || errno != EBADMSG)
    Log("stalling the bulk-in pipe: %s", strerror(errno));
}

void TDrive::StallOut(const TSense& s) {
  sense = s;
  uint8_t dummy = 0;
  if (write(ep.bulkOut, &dummy, 1) >= 0 || errno != EBADMSG)
    Log("stalling the bulk-out pipe: %s", strerror(errno));
}

void TDrive::Fail(const uint8_t* cdb, const TSense& s, bool dataIn) {
  Log("command %02X failed: sense %X/%02X/%02X", cdb[0], s.key, s.asc, s.ascq);
  if (dataIn)
    StallIn(s);
  else
    Status(s);
}

TSense TDrive::Ready(bool formatted) {
  if (!medium.Present())
    return NOT_READY_NO_MEDIUM;
  if (medium.TakeChange())
    return MEDIUM_CHANGED;
  if (formatted && medium.Blocks() == 0)
    return MEDIUM_UNFORMATTED;
  return GOOD;
}

void TDrive::Inquiry(const uint8_t* cdb) {
  uint8_t d[36] = {};
  d[0] = 0x00; // direct-access device
  d[1] = 0x80; // removable medium
  d[2] = 0x00; // UFI devices claim no SCSI version
  d[3] = 0x01; // response format
  d[4] = 31;   // bytes that follow
  memcpy(d + 8, "VARNOK  ", 8);
  memcpy(d + 16, "UFI FLOPPY MODEL", 16);
  memcpy(d + 32, "1.00", 4);
  DataIn(d, sizeof d, cdb[4]);
  Status(GOOD);
}

void TDrive::RequestSense(const uint8_t* cdb) {
  uint8_t d[18] = {};
  d[0] = 0x70; // current error
  d[2] = sense.key;
  d[7] = 10; // bytes that follow
  d[12] = sense.asc;
  d[13] = sense.ascq;
  DataIn(d, sizeof d, cdb[4]);
  Status(GOOD); // and the sense is spent
}

void TDrive::ReadFormatCapacities(const uint8_t* cdb) {
  uint8_t d[4 + 8 * (1 + sizeof Capacities / sizeof Capacities[0])] = {};
  uint8_t* p = d + 4;
  uint32_t blocks = medium.Present() ? medium.Blocks() : 0;
  PutBe32(p, blocks ? blocks : Capacities[0].blocks);
  p[4] = !medium.Present() ? 3 /* no medium */ : blocks ? 2 /* formatted */ : 1 /* unformatted */;
  PutBe24(p + 5, BLOCK);
  p += 8;
  for (const TCapacity& c : Capacities) {
    PutBe32(p, c.blocks);
    PutBe24(p + 5, BLOCK);
    p += 8;
  }
  d[3] = uint8_t(p - d - 4);
  DataIn(d, size_t(p - d), Be16(cdb + 7));
  Status(GOOD);
}

void TDrive::ReadCapacity(const uint8_t* cdb) {
  if (TSense s = Ready(true); s.key)
    return Fail(cdb, s, true);
  uint8_t d[8];
  PutBe32(d, medium.Blocks() - 1);
  PutBe32(d + 4, BLOCK);
  DataIn(d, sizeof d, sizeof d);
  Status(GOOD);
}

void TDrive::ModeSense(const uint8_t* cdb) {
  // The header alone: the kernel keeps no more of it for a UFI device.
  uint8_t d[8] = {};
  d[1] = 6; // bytes that follow the length field
  const TCapacity* c = medium.Present() ? CapacityOf(medium.Blocks()) : nullptr;
  d[2] = c ? c->mediumType : medium.Present() ? 0x94 : 0x70 /* no medium */;
  d[3] = medium.Present() && medium.Protected() ? 0x80 : 0;
  DataIn(d, sizeof d, Be16(cdb + 7));
  Status(GOOD);
}

void TDrive::Read(const uint8_t* cdb, uint32_t lba, uint32_t count) {
  if (TSense s = Ready(true); s.key)
    return Fail(cdb, s, true);
  if (count == 0)
    return Status(GOOD);
  if (lba >= medium.Blocks() || count > medium.Blocks() - lba)
    return Fail(cdb, LBA_OUT_OF_RANGE, true);
  if (medium.Bad(lba, count)) {
    Log("READ of %u blocks at %u: bad sector", count, lba);
    return Fail(cdb, UNRECOVERED_READ, true);
  }
  buffer.resize(size_t(count) * BLOCK);
  if (!medium.Read(lba, buffer.data(), count))
    return Fail(cdb, UNRECOVERED_READ, true);
  DataIn(buffer.data(), buffer.size(), buffer.size());
  Status(GOOD);
}

void TDrive::Write(const uint8_t* cdb, uint32_t lba, uint32_t count) {
  buffer.resize(size_t(count) * BLOCK);
  if (!DataOut(buffer.data(), buffer.size()))
    return;
  TSense s = Ready(true);
  if (s.key == 0 && medium.Protected())
    s = WRITE_PROTECTED;
  else if (s.key == 0 && (lba >= medium.Blocks() || count > medium.Blocks() - lba))
    s = LBA_OUT_OF_RANGE;
  else if (s.key == 0 && !medium.Write(lba, buffer.data(), count))
    s = WRITE_ERROR;
  if (s.key)
    return Fail(cdb, s, false);
  Status(GOOD);
}

// FORMAT UNIT with a format descriptor: one track side (SingleTrack set,
// track in CDB byte 2, side in bit 0 of the header's flags) or the whole
// medium, every sector filled with F6h.
void TDrive::FormatUnit(const uint8_t* cdb) {
  uint8_t p[12] = {};
  uint32_t length = Be16(cdb + 7);
  if (length > sizeof p)
    return StallOut(INVALID_CDB_FIELD);
  if (!DataOut(p, length))
    return;
  TSense s = Ready(false);
  if (s.key == 0 && medium.Protected())
    s = WRITE_PROTECTED;
  if (s.key)
    return Fail(cdb, s, false);
  // FmtData with the UFI defect list format, and a parameter list of a
  // defect list header (FOV set) with one format descriptor.
  if (cdb[1] != 0x17 || length != 12)
    return Fail(cdb, INVALID_CDB_FIELD, false);
  const uint8_t flags = p[1];
  const bool singleTrack = flags & 0x10, side = flags & 0x01;
  const uint32_t blocks = Be32(p + 4), blockLength = Be24(p + 9);
  const TCapacity* c = CapacityOf(blocks);
  if (!(flags & 0x80) || Be16(p + 2) != 8 || blockLength != BLOCK || !c)
    return Fail(cdb, INVALID_PARAMETER, false);
  const unsigned track = cdb[2];
  if (singleTrack && track >= TRACKS)
    return Fail(cdb, INVALID_CDB_FIELD, false);
  uint32_t lba = singleTrack ? (track * SIDES + side) * c->sectors : 0;
  uint32_t count = singleTrack ? c->sectors : c->blocks;
  if (singleTrack)
    Log("FORMAT UNIT track %u side %u of %u blocks", track, unsigned(side), blocks);
  else
    Log("FORMAT UNIT whole medium of %u blocks", blocks);
  if (!medium.Format(blocks, lba, count))
    return Fail(cdb, WRITE_ERROR, false);
  Status(GOOD);
}

void TDrive::Command(const uint8_t* cdb) {
  medium.Refresh();
  switch (cdb[0]) {
  case TEST_UNIT_READY: {
    TSense s = Ready(false);
    return s.key ? Fail(cdb, s, false) : Status(GOOD);
  }
  case REQUEST_SENSE:
    return RequestSense(cdb);
  case INQUIRY:
    return Inquiry(cdb);
  case READ_FORMAT_CAPACITIES:
    return ReadFormatCapacities(cdb);
  case READ_CAPACITY:
    return ReadCapacity(cdb);
  case MODE_SENSE_10:
    return ModeSense(cdb);
  case READ_10:
    return Read(cdb, Be32(cdb + 2), Be16(cdb + 7));
  case READ_12:
    return Read(cdb, Be32(cdb + 2), Be32(cdb + 6));
  case WRITE_10:
    return Write(cdb, Be32(cdb + 2), Be16(cdb + 7));
  case WRITE_12:
    return Write(cdb, Be32(cdb + 2), Be32(cdb + 6));
  case FORMAT_UNIT:
    return FormatUnit(cdb);
  case START_STOP_UNIT:
    if ((cdb[4] & 0x03) == 0x02) // LoEj without Start: eject
      medium.Eject();
    return Status(GOOD);
  case PREVENT_ALLOW:
  case SEEK_10:
    return Status(GOOD);
  case VERIFY_10: {
    TSense s = Ready(true);
    return s.key ? Fail(cdb, s, false) : Status(GOOD);
  }
  case MODE_SELECT_6:
  case MODE_SELECT_10: {
    uint8_t p[256];
    uint32_t length = cdb[0] == MODE_SELECT_6 ? cdb[4] : Be16(cdb + 7);
    if (length > sizeof p)
      return StallOut(INVALID_CDB_FIELD);
    if (DataOut(p, length))
      Status(GOOD);
    return;
  }
  case SEND_DIAGNOSTIC:
    if (cdb[1] == 0x04) { // the host resets the drive: no status follows a reset
      Log("reset by the host");
      sense = GOOD;
      return;
    }
    return Status(GOOD);
  default:
    Log("unknown command %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X", cdb[0],
        cdb[1], cdb[2], cdb[3], cdb[4], cdb[5], cdb[6], cdb[7], cdb[8], cdb[9], cdb[10], cdb[11]);
    return Fail(cdb, INVALID_OPCODE, false);
  }
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s FFS_DIR CONTROL_FILE LOG_FILE\n", argv[0]);
    return 2;
  }
  logFile = fopen(argv[3], "ae");
  if (!logFile) {
    perror(argv[3]);
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  TEndpoints ep = OpenFunction(argv[1]);
  TDrive drive(ep, argv[2]);
  Log("ready");

  for (;;) {
    usb_functionfs_event events[4];
    ssize_t n = read(ep.ep0, events, sizeof events);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      Die("ep0 events");
    for (ssize_t i = 0; i < n / ssize_t(sizeof events[0]); i++) {
      const usb_functionfs_event& ev = events[i];
      if (ev.type == FUNCTIONFS_UNBIND) {
        Log("unbound");
        return 0;
      }
      if (ev.type != FUNCTIONFS_SETUP)
        continue;
      const usb_ctrlrequest& setup = ev.u.setup;
      const unsigned length = setup.wLength;
      // Accept Device-Specific Command: the CDB, padded to 12 bytes.
      if (setup.bRequestType == (USB_DIR_OUT | USB_TYPE_CLASS | USB_RECIP_INTERFACE) &&
          setup.bRequest == 0x00 && length >= 1 && length <= 16) {
        uint8_t cdb[16] = {};
        if (read(ep.ep0, cdb, length) != ssize_t(length)) {
          Log("command block: %s", strerror(errno));
          continue;
        }
        drive.Command(cdb);
        continue;
      }
      Log("control request %02X %02X refused", setup.bRequestType, setup.bRequest);
      // Against the request's direction: functionfs stalls ep0.
      uint8_t dummy[1];
      if (setup.bRequestType & USB_DIR_IN) {
        if (read(ep.ep0, dummy, 0) < 0) {
        }
      } else if (write(ep.ep0, dummy, 0) < 0) {
      }
    }
  }
}
