// SPDX-License-Identifier: MIT
// The INT 13h dispatcher with virtual diskettes behind it, call by call
// against what the written rules predict (int13_model.h): the status and
// the carry flag, the registers left as they were, the bytes a read brings
// and the file after a write or a format, and no byte of ES:BX touched
// beyond those the rules let the call move: the rest of the buffer is
// poisoned. Every function, odd register values, formats with a field
// changed, damaged disk sizes, empty and missing disks, both drives on one
// file, and disks swapped with or without the drive being told.
//
// Input:
//   0      bits 0-2: what drive A: is bound to, bits 3-5: drive B:, from
//          Bindings
//   1-4    disk.img, 5-8 other.img, 9-12 the disk a swap puts in, each as:
//            0  bits 0-2: the size: 0 to 4 that of FormatTable's row, 5 an
//               empty file, 6 a damaged size, 7 no file; bit 3: read-only;
//               bits 4-6: the boot sector: 0 no parameters, 1 to 5 those of
//               the row before, 6 and 7 those of the row of byte 3 with one
//               bit of one word changed
//            1  a damaged size: bit 6 set: byte 2 sectors and bits 0-5
//               bytes; else the size of row bits 0-2 (modulo 5) and byte 2
//               (signed) more sectors (bit 7 clear) or bytes (bit 7 set)
//            3  bits 0-2: the row (modulo 5); bits 3-4: the word changed
//               (bytes per sector, total sectors, sectors per track, heads);
//               bits 5-7: the bit changed
//   13...  calls of 8 bytes: AH, AL, CH, CL, DH, DL, a mode and more. AH
//            below 40h picks a function by bits 0-2 from Functions, else it
//            is that less 40h; DL below 80h picks drive A: or B: by bit 0,
//            else it is that less 80h: most calls reach a drive.
//            mode bits 0-1: 1 = the user may have changed disks before the
//              call, 2 = a disk swap and then that, 3 = a swap the drives
//              are not told of; bit 2: no buffer; bits 3-4: the address
//              fields of a format: 0 those of its track side in order, 1 the
//              same interleaved, 2 with one changed (field CL modulo AL), 3
//              bytes of the input; bit 5: CH and DH those of the call before,
//              so that calls meet on one track side; bit 6: AL the sectors
//              of a whole track side, as the program moves them
//            more bits 0-1: the part of the field changed, bits 2-3 how;
//              bits 4-6: the swap (Swap); bit 7: of other.img, not disk.img
#include "core/bootsector.h"
#include "guarded_buffer.h"
#include "int13_model.h"
#include "platform/linux/int13/bios_linux.h"
#include "platform/linux/int13/drive_backend.h"
#include "platform/platform.h"
#include "scratch_folder.h"
#include "unit/fakes.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const size_t HeaderSize = 13;
const size_t CallSize = 8;
const size_t MaxCalls = 12;
const size_t MaxBytes = 2949120 + 65536; // of any file a description makes
const size_t Page = 4096;
const TPlace Bindings[8] = {PLACE_DISK,      PLACE_OTHER,      PLACE_LINK,  PLACE_FOLDER,
                            PLACE_NO_FOLDER, PLACE_UNDER_FILE, PLACE_EMPTY, PLACE_DISK};
const size_t Rows = sizeof(FormatTable) / sizeof(FormatTable[0]);
const uint8_t Functions[8] = {FN_RESET,     FN_READ, FN_WRITE, FN_FORMAT,
                              FN_SET_MEDIA, FN_READ, FN_WRITE, FN_FORMAT};

enum TSwap {
  SWAP_NEW,      // the swap disk, a file of its own
  SWAP_OUT,      // the file taken away
  SWAP_TAB,      // the write-protect tab moved: the mode changed in place
  SWAP_EXCHANGE, // disk.img and other.img change places
  SWAP_COPY,     // a copy of the other place's file, a file of its own
  SWAP_AGAIN,    // a copy of the file itself: the same bytes, another disk
};

std::string Folder;
std::string Paths[PLACE_COUNT];
std::string Scratch; // where a swap makes a file before it takes its place
TInt13Model Model;
TGuardedBuffer<255 * 512> Buffer;
// Sector n of pattern p starts with n and p, so that a sector out of place
// shows; the swap disk and the data written have patterns of their own.
std::vector<byte> Patterns[4];
// The real file behind each of the model's files, for the checks.
std::vector<int> Fds;
std::vector<ino_t> Inodes;
// disk.img and other.img as an input made them, and whether the input
// left them so (checked): the next input with the same description finds
// them made already, since writing a whole disk file costs most of an input.
struct TMade {
  uint8_t description[4];
  int file; // of the model, or -1
  bool writable;
  bool kept;
};
TMade Disks[2];
bool LinkKept = false;

std::string Log; // the calls of the input so far, for the report of a failure

// Calls that meet on one file, as coverage beside that of the code: the
// fuzzer keeps an input in which a read, write or format through one drive
// follows another kind of call, or one through the other drive, on the
// same file, the same track side or another, of a file laid out in this
// input or not. Code coverage alone does not tell these apart, and the
// faults between two drives on one file lie there.
const int CallKinds = 6; // read, write, format, each through A: or B:
__attribute__((used, section("__libfuzzer_extra_counters")))
uint8_t Meetings[CallKinds * (CallKinds + 1) * 2 * 2];
struct TLastCall {
  int kind; // CallKinds: none yet
  unsigned side;
};
std::vector<TLastCall> LastCalls; // by the model's file

void Meet(const TRegs& r, int file) {
  if (file < 0 || r.dl > 1 || (r.ah != FN_READ && r.ah != FN_WRITE && r.ah != FN_FORMAT))
    return;
  if (LastCalls.size() < size_t(Model.Files()))
    LastCalls.resize(size_t(Model.Files()), TLastCall{CallKinds, 0});
  const int kind = (r.ah == FN_READ ? 0 : r.ah == FN_WRITE ? 1 : 2) * 2 + r.dl;
  const unsigned side = r.ch * 2u + r.dh;
  TLastCall& last = LastCalls[size_t(file)];
  const size_t at =
      ((size_t(kind) * (CallKinds + 1) + size_t(last.kind)) * 2 + (side == last.side)) * 2 +
      Model.File(file).laidOut;
  Meetings[at] = 1;
  last = TLastCall{kind, side};
}

// Says what failed after the calls so far, and stops.
void Fail(const char* what) {
  fprintf(stderr, "%sint13: %s\n", Log.c_str(), what);
  abort();
}

// Four sectors in every 64 carry the pattern and the rest are zeros, which
// the disk files leave as holes: a file costs a few pages to make, and a
// sector of every track side but a few is still told from the others.
void Fill(std::vector<byte>& p, byte seed, bool everywhere) {
  p.assign(MaxBytes, 0);
  for (size_t i = 0; i < p.size(); i++) {
    const size_t sector = i / SectorSize, at = i % SectorSize;
    if (!everywhere && sector % 64 >= 4)
      continue;
    p[i] = at == 0   ? byte(sector)
           : at == 1 ? byte(sector >> 8)
           : at == 2 ? seed
                     : byte(sector * 7 + at * 13 + seed * 101);
  }
}

void PutWord(std::vector<byte>& d, unsigned at, unsigned value) {
  d[at] = byte(value);
  d[at + 1] = byte(value >> 8);
}

bool Exists(const uint8_t* d) {
  return (d[0] & 7) != 7;
}

// A file as its description makes it, as a new file of the model.
int Describe(const uint8_t* d, const std::vector<byte>& pattern) {
  const unsigned sizeKind = d[0] & 7u, boot = (d[0] >> 4) & 7u;
  size_t size = sizeKind < 5 ? DiskBytes(FormatTable[sizeKind]) : 0;
  if (sizeKind == 6) {
    if (d[1] & 0x40) {
      size = size_t(d[2]) * SectorSize + (d[1] & 0x3Fu);
    } else {
      const long base = long(DiskBytes(FormatTable[(d[1] & 7u) % Rows]));
      const long more = long(int8_t(d[2])) * (d[1] & 0x80 ? 1 : long(SectorSize));
      size = size_t(base + more);
    }
  }
  const int file = Model.NewFile(pattern.data(), size, !(d[0] & 8));
  std::vector<byte>& made = Model.File(file).content;
  if (boot != 0 && size >= BS_HEADS + 2) {
    const TFormatRow& row = FormatTable[boot <= 5 ? boot - 1 : (d[3] & 7u) % Rows];
    PutWord(made, BS_BYTES_PER_SECTOR, SectorSize);
    PutWord(made, BS_TOTAL_SECTORS, DiskSectors(row));
    PutWord(made, BS_SECTORS_PER_TRACK, unsigned(row.sectors));
    PutWord(made, BS_HEADS, 2);
    if (boot > 5) {
      const unsigned words[4] = {BS_BYTES_PER_SECTOR, BS_TOTAL_SECTORS, BS_SECTORS_PER_TRACK,
                                 BS_HEADS};
      made[words[(d[3] >> 3) & 3]] ^= byte(1u << (d[3] >> 5));
    }
  }
  return file;
}

// Keeps a descriptor of the model's file `file`, now at `path`, for the
// checks: it stays readable after the file was swapped away.
void Attach(int file, const std::string& path) {
  if (size_t(file) >= Fds.size()) {
    Fds.resize(size_t(file) + 1, -1);
    Inodes.resize(size_t(file) + 1, 0);
  }
  Fds[size_t(file)] = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (Fds[size_t(file)] < 0 || fstat(Fds[size_t(file)], &st) != 0)
    Fail("a file the model knows is not there");
  Inodes[size_t(file)] = st.st_ino;
}

// Makes the model's file `file` at `place`, as a new file (through the
// scratch name and a rename when `path` may be open in a drive).
void MakeFile(TPlace place, int file) {
  const std::string& path = Paths[place];
  const std::vector<byte>& made = Model.File(file).content;
  static const byte zeros[Page] = {};
  int fd = open(Scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ftruncate(fd, off_t(made.size())) != 0)
    Fail("cannot make a disk file");
  // Pages of zeros stay holes.
  for (size_t at = 0; at < made.size(); at += Page) {
    const size_t length = std::min(Page, made.size() - at);
    if (memcmp(made.data() + at, zeros, length) != 0 &&
        pwrite(fd, made.data() + at, length, off_t(at)) != ssize_t(length))
      Fail("cannot make a disk file");
  }
  fchmod(fd, Model.File(file).writable ? 0644 : 0444);
  close(fd);
  if (rename(Scratch.c_str(), path.c_str()) != 0)
    Fail("cannot put a disk file in place");
  Model.Put(place, file);
  Attach(file, path);
}

// The report lines of the drives whose state the rules still give: a drive
// the model lost (its file changed size under it) may say anything, such as
// that a write-protect tab moved since, and its lines are left out.
std::string WithoutLost(const std::string& reports) {
  std::string kept;
  for (size_t at = 0; at < reports.size();) {
    size_t end = reports.find('\n', at);
    end = end == std::string::npos ? reports.size() : end + 1;
    const std::string line = reports.substr(at, end - at);
    bool lost = false;
    for (int d = 0; d < 2; d++)
      lost = lost ||
             (Model.Lost(d) && line.rfind(std::string("Drive ") + char('A' + d) + ':', 0) == 0);
    if (!lost)
      kept += line;
    at = end;
  }
  return kept;
}

void Remove(TPlace place) {
  unlink(Paths[place].c_str());
  Model.Put(place, -1);
}

void Swap(uint8_t more, const uint8_t* swapDisk) {
  const TPlace place = more & 0x80 ? PLACE_OTHER : PLACE_DISK;
  const TPlace other = place == PLACE_DISK ? PLACE_OTHER : PLACE_DISK;
  const int here = Model.At(place), there = Model.At(other);
  switch ((more >> 4) & 7) {
  case SWAP_OUT:
    Remove(place);
    break;
  case SWAP_TAB:
    if (here >= 0) {
      TModelFile& f = Model.File(here);
      f.writable = !f.writable;
      chmod(Paths[place].c_str(), f.writable ? 0644 : 0444);
    }
    break;
  case SWAP_EXCHANGE:
    if (here >= 0)
      rename(Paths[place].c_str(), Scratch.c_str());
    if (there >= 0)
      rename(Paths[other].c_str(), Paths[place].c_str());
    if (here >= 0)
      rename(Scratch.c_str(), Paths[other].c_str());
    Model.Put(place, there);
    Model.Put(other, here);
    break;
  case SWAP_COPY:
  case SWAP_AGAIN: {
    const int from = ((more >> 4) & 7) == SWAP_COPY ? there : here;
    if (from < 0) {
      Remove(place);
      break;
    }
    const TModelFile& f = Model.File(from);
    MakeFile(place, Model.NewFile(f.content.data(), f.content.size(), f.writable));
    break;
  }
  default:
    if (Exists(swapDisk))
      MakeFile(place, Describe(swapDisk, Patterns[2]));
    else
      Remove(place);
    break;
  }
}

// After a call the rules leave open: the model takes the files as they are.
void Resync() {
  for (int p = 0; p < FilePlaces; p++) {
    struct stat st;
    if (stat(Paths[p].c_str(), &st) != 0) {
      Model.Put(TPlace(p), -1);
      continue;
    }
    int file = -1;
    for (int f = 0; f < Model.Files(); f++)
      if (Inodes[size_t(f)] == st.st_ino)
        file = f;
    if (file < 0) {
      file = Model.NewFile(nullptr, 0, true);
      Attach(file, Paths[p]);
    }
    Model.Put(TPlace(p), file);
  }
  for (int f = 0; f < Model.Files(); f++) {
    struct stat st;
    if (fstat(Fds[size_t(f)], &st) != 0)
      Fail("a file went");
    TModelFile& m = Model.File(f);
    m.content.resize(size_t(st.st_size));
    if (st.st_size > 0 &&
        pread(Fds[size_t(f)], m.content.data(), m.content.size(), 0) != st.st_size)
      Fail("cannot read a file");
    m.writable = (st.st_mode & 0222) != 0;
    m.changed = true;
  }
}

// The real file `file` holds what the model has from `from` to `to`, and
// is as long.
bool SameAsModel(int file, size_t from, size_t to) {
  static std::vector<byte> real;
  const TModelFile& m = Model.File(file);
  struct stat st;
  if (fstat(Fds[size_t(file)], &st) != 0 || size_t(st.st_size) != m.content.size())
    return false;
  if (to > m.content.size())
    return false;
  real.resize(to - from);
  if (to > from &&
      pread(Fds[size_t(file)], real.data(), to - from, off_t(from)) != ssize_t(to - from))
    return false;
  return to == from || memcmp(real.data(), m.content.data() + from, to - from) == 0;
}

// A file a format made (a blank disk without a file) gets its descriptor.
void AttachNewFiles() {
  for (int f = int(Fds.size()); f < Model.Files(); f++)
    for (int p = 0; p < FilePlaces; p++)
      if (Model.At(TPlace(p)) == f)
        Attach(f, Paths[p]);
}

void AddressFields(const uint8_t* c, uint8_t mode, const uint8_t* data, size_t size, byte* out) {
  const uint8_t al = c[1], ch = c[2], cl = c[3], dh = c[4], more = c[7];
  for (unsigned k = 0; k < al; k++) {
    // Interleaved: 1, 3, 5, ... then 2, 4, 6, ...
    const unsigned odd = (al + 1u) / 2;
    const unsigned sector = ((mode >> 3) & 3) != 1 ? k + 1
                            : k < odd              ? 2 * k + 1
                                                   : 2 * (k - odd) + 2;
    byte field[4] = {ch, dh, byte(sector), SIZE_512};
    memcpy(out + 4 * k, field, 4);
  }
  if (((mode >> 3) & 3) == 2 && al > 0) {
    const unsigned k = cl % al, part = more & 3, how = (more >> 2) & 3;
    const byte choices[4][4] = {
        {byte(ch + 1), byte(ch - 1), byte(ch ^ 0x80), 0},
        {byte(dh ^ 1), byte(dh + 2), 0xFF, 0},
        {0, byte(al + 1), out[4 * ((k + 1) % al) + 2], 0xFF},
        {SIZE_1024, SIZE_256, SIZE_128, 0xFF},
    };
    out[4 * k + part] = choices[part][how];
  }
  if (((mode >> 3) & 3) == 3)
    for (size_t k = 0; k < 4u * al; k++)
      out[k] = data[k % size];
}

// disk.img and other.img from their descriptions, and link.img to disk.img.
void PlaceDisks(const uint8_t* data) {
  unlink(Scratch.c_str());
  for (int p = 0; p < 2; p++) {
    const uint8_t* description = data + 1 + 4 * p;
    TMade& m = Disks[p];
    const int file = Exists(description) ? Describe(description, Patterns[p]) : -1;
    if (m.kept && file >= 0 && memcmp(m.description, description, 4) == 0) {
      m.file = file;
      m.writable = Model.File(file).writable;
      Model.Put(TPlace(p), m.file);
      Attach(m.file, Paths[p]);
      continue;
    }
    if (p == PLACE_DISK)
      LinkKept = false;
    unlink(Paths[p].c_str());
    memcpy(m.description, description, 4);
    m.file = file;
    if (file >= 0) {
      m.writable = Model.File(file).writable;
      MakeFile(TPlace(p), file);
    }
  }
  if (!LinkKept) {
    unlink(Paths[PLACE_LINK].c_str());
    if (Model.At(PLACE_DISK) >= 0 &&
        link(Paths[PLACE_DISK].c_str(), Paths[PLACE_LINK].c_str()) != 0)
      Fail("cannot link");
  }
  Model.Put(PLACE_LINK, Model.At(PLACE_DISK));
}

TDriveBackend* Bind(int drive, void* context) {
  const TPlace* places = static_cast<const TPlace*>(context);
  if (places[drive] == PLACE_EMPTY)
    return MakeEmptyDrive();
  return MakeVirtualDiskette(Paths[places[drive]].c_str(), DriveLetter(drive));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Folder = MakeScratchFolder("int13");
  Paths[PLACE_DISK] = Folder + "/disk.img";
  Paths[PLACE_OTHER] = Folder + "/other.img";
  Paths[PLACE_LINK] = Folder + "/link.img";
  Paths[PLACE_FOLDER] = Folder + "/folder";
  Paths[PLACE_NO_FOLDER] = Folder + "/none/disk.img";
  Paths[PLACE_UNDER_FILE] = Folder + "/disk.img/disk.img";
  Scratch = Folder + "/scratch";
  if (mkdir(Paths[PLACE_FOLDER].c_str(), 0755) != 0)
    abort();
  for (int p = 0; p < 4; p++)
    Fill(Patterns[p], byte(p + 1), p == 3);
  const mode_t mask = umask(0);
  umask(mask);
  Model.createdMode = 0666 & ~mask;
  atexit([] {
    for (const char* name : {"/disk.img", "/other.img", "/link.img", "/scratch"}) {
      const std::string path = Folder + name;
      chmod(path.c_str(), 0644);
      unlink(path.c_str());
    }
    rmdir(Paths[PLACE_FOLDER].c_str());
    rmdir(Folder.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < HeaderSize)
    return 0;
  const TPlace places[2] = {Bindings[data[0] & 7], Bindings[(data[0] >> 3) & 7]};
  for (int fd : Fds)
    if (fd >= 0)
      close(fd);
  Fds.clear();
  Inodes.clear();
  Model.Start(places, Paths);
  Log.clear();
  LastCalls.clear();
  PlaceDisks(data);

  // The stand-in reports an unusable binding on the console.
  TFakeConsole console;
  TPlatform previous = InstallPlatform(TPlatform{nullptr, nullptr, &console, nullptr, nullptr});
  bool mayWrite = false;
  {
    TLinuxBios bios(Bind, const_cast<TPlace*>(places));
    const size_t calls = std::min(MaxCalls, (size - HeaderSize) / CallSize);
    uint8_t side[2] = {}; // CH and DH of the call before
    for (size_t i = 0; i < calls; i++) {
      uint8_t c[CallSize];
      memcpy(c, data + HeaderSize + CallSize * i, CallSize);
      c[0] = c[0] < 0x40 ? Functions[c[0] & 7] : uint8_t(c[0] - 0x40);
      c[5] = c[5] < 0x80 ? c[5] & 1 : uint8_t(c[5] - 0x80);
      const uint8_t mode = c[6];
      if ((mode & 0x20) && i > 0) {
        c[2] = side[0];
        c[4] = side[1];
      }
      side[0] = c[2];
      side[1] = c[4];
      if (mode & 0x40)
        c[1] = uint8_t(Model.SideSectors(c[5]));
      if ((mode & 3) >= 2) {
        Swap(c[7], data + 9);
        mayWrite = true;
        Log += "int13: swap " + std::to_string((c[7] >> 4) & 7) +
               (c[7] & 0x80 ? " of other.img\n" : " of disk.img\n");
      }
      if ((mode & 3) == 1 || (mode & 3) == 2) {
        bios.DisksMayHaveChanged();
        Model.DisksMayHaveChanged();
        Log += "int13: the disks may have changed\n";
      }
      byte fields[255 * 4];
      AddressFields(c, mode, data, size, fields);
      const byte* written = Patterns[3].data() + i * 3 * SectorSize;
      static byte present; // what the model sees of a buffer: there or not
      TRegs regs = {c[0], c[1], c[2], c[3], c[4], c[5], mode & 4 ? nullptr : &present, false};
      const TExpect e = Model.Call(regs, fields, written);
      mayWrite = mayWrite || (regs.dl <= 1 && (regs.ah == FN_WRITE || regs.ah == FN_FORMAT));

      // ES:BX opens on what the call may touch; the rest is poisoned.
      byte* window = Buffer.Open(e.window, 0xCC);
      if (regs.ah == FN_FORMAT)
        memcpy(window, fields, std::min<size_t>(e.window, 4u * regs.al));
      if (regs.ah == FN_WRITE)
        memcpy(window, written, e.window);
      if (regs.esbx != nullptr)
        regs.esbx = window;
      const TRegs before = regs;
      bios.Int13(regs);
      char line[120];
      snprintf(line, sizeof line,
               "int13: call %zu: AH=%02Xh AL=%02Xh CH=%02Xh CL=%02Xh DH=%02Xh DL=%02Xh%s: %02Xh, "
               "by the rules %02Xh%s\n",
               i, before.ah, before.al, before.ch, before.cl, before.dh, before.dl,
               before.esbx ? "" : " no buffer", regs.ah, e.status, e.known ? "" : " (open)");
      Log += line;

      if (regs.carry != (regs.ah != 0))
        Fail("the carry flag does not go with AH");
      if (regs.al != before.al || regs.ch != before.ch || regs.cl != before.cl ||
          regs.dh != before.dh || regs.dl != before.dl || regs.esbx != before.esbx)
        Fail("a register other than AH changed");
      if (!e.known) {
        Resync();
        continue;
      }
      AttachNewFiles();
      Meet(before, e.on);
      if (regs.ah != e.status)
        Fail("the status is not the one the rules give");
      if (before.ah == FN_READ && e.moved > 0 &&
          memcmp(window, Model.File(e.source).content.data() + e.at, e.moved) != 0)
        Fail("a read brought other bytes than the disk's");
      if (before.ah == FN_WRITE && memcmp(window, written, e.window) != 0)
        Fail("a write changed its buffer");
      if (before.ah == FN_FORMAT && memcmp(window, fields, e.window) != 0)
        Fail("a format changed its address fields");
      if (e.file >= 0 && !SameAsModel(e.file, e.from, e.to))
        Fail(before.ah == FN_FORMAT ? "the file after a format is not what the rules give"
                                    : "the file after a write is not what the rules give");
    }
  }
  InstallPlatform(previous);

  // Only a write or a format changes a file: after reads alone the files
  // are not read back.
  for (int f = 0; f < Model.Files() && mayWrite; f++)
    if (!SameAsModel(f, 0, Model.File(f).content.size()))
      Fail("a file at the end is not what the rules give");
  for (int p = 0; p < 2; p++) {
    TMade& m = Disks[p];
    m.kept = m.file >= 0 && Model.At(TPlace(p)) == m.file && !Model.File(m.file).changed &&
             Model.File(m.file).writable == m.writable;
  }
  LinkKept = Disks[0].kept && Model.At(PLACE_LINK) == Disks[0].file;
  if (WithoutLost(console.err) != WithoutLost(Model.Reports()))
    Fail("the console reports are not the ones the rules give");
  return 0;
}
