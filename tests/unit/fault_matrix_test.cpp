// SPDX-License-Identifier: MIT
// Every whole-disk operation, run through the command line, against every
// fault the drive, the heap, the image file and the user can bring: the
// messages, the verdict, the exit status and what is left on the disk and in
// the image file. The cells are generated from three tables: operations,
// faults and the places in the walk where they strike.
#include "core/bootsector.h"
#include "core/formats.h"
#include "diskops/bootblock.h"
#include "floppy/fdisk.h"
#include "front/front.h"
#include "platform/linux/process/keyboard_linux.h"
#include "platform/linux/process/signals_linux.h"
#include "unit/fakes.h"
#include <csignal>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int Tracks = 80;
constexpr int Sectors = 18;
constexpr int SideCount = int(DiskSides(*FormatOfCode(1440)));
constexpr size_t SideBytes = size_t(Sectors) * SectorSize;
constexpr uint32_t Serial = 0x12345678;
const char ImageName[] = "a.img";

const std::string Processed = "Disk(s) successfully processed\n";
const std::string NotProcessed = "Error processing disk(s)!\n";
const std::string Aborting = "Aborting due to user intervention\n";
const std::string NoTrackBuffer = "Not enough memory for the track buffer!\n";
const std::string NoFormatTable = "Not enough memory to format track!\n";
const std::string NoClearBuffer = "Not enough memory to clear track!\n";
const std::string NoBootBlock = "Not enough memory for the boot block!\n";
const std::string InputError = "Error while reading input file!\n";
const std::string OutputError = "Error while writing output file!\n";

enum TOp {
  OP_READ,
  OP_WRITE,
  OP_WRITE_FORMAT,
  OP_WRITE_BOOT,
  OP_WRITE_SERIAL,
  OP_COMPARE,
  OP_FORMAT,
  OP_CLEAR,
  OP_INIT
};

enum TImageUse { IMAGE_NONE, IMAGE_WRITTEN, IMAGE_READ };

struct TOpRow {
  TOp op;
  const char* name;
  std::vector<const char*> args; // the image file name follows when it has one
  TImageUse image;
  bool probe;       // reads track 1 before it writes or walks
  const char* stem; // of the disk-only verdict
  unsigned allocs;  // heap allocations of a run without a fault
  bool walks;       // polls the keyboard after each track side
};

const TOpRow Ops[] = {
    {OP_READ, "-r", {"-r"}, IMAGE_WRITTEN, true, nullptr, 1, true},
    {OP_WRITE, "-w", {"-w"}, IMAGE_READ, true, nullptr, 1, true},
    {OP_WRITE_FORMAT, "-w -F", {"-w", "-F"}, IMAGE_READ, false, nullptr, 2, true},
    {OP_WRITE_BOOT, "-w -B", {"-w", "-B"}, IMAGE_READ, true, nullptr, 1, true},
    {OP_WRITE_SERIAL, "-w -N", {"-w", "-N", "12345678"}, IMAGE_READ, true, nullptr, 1, true},
    {OP_COMPARE, "-c", {"-c"}, IMAGE_READ, true, nullptr, 2, true},
    {OP_FORMAT, "-F", {"-F"}, IMAGE_NONE, true, "formatt", 2, true},
    {OP_CLEAR, "-C", {"-C"}, IMAGE_NONE, true, "clear", 2, true},
    {OP_INIT, "-I", {"-I"}, IMAGE_NONE, true, "initializ", 1, false},
};

enum TFault {
  FAULT_NONE,
  FAULT_BIOS,       // every attempt at one track side fails with `status`
  FAULT_BIOS_ONCE,  // only the first attempt: the retry of -F and -C succeeds
  FAULT_INIT_WRITE, // the `pos`-th of the five writes that lay the file system
  FAULT_PROBE,
  FAULT_HEAP, // allocation number `pos`
  FAULT_IMAGE_SHORT,
  FAULT_IMAGE_READ,
  FAULT_IMAGE_WRITE,
  FAULT_IMAGE_CLOSE, // the close of the image file reports a failure
  FAULT_ESC,
  FAULT_CTRL_C
};

const uint8_t Statuses[] = {TFloppyDisk::UNKNOWN_COMMAND,      TFloppyDisk::NO_ADRESS_MARK,
                            TFloppyDisk::WRITE_PROTECTED,      TFloppyDisk::SECTOR_NOT_FOUND,
                            TFloppyDisk::RESET_UNSUCCESSFULL,  TFloppyDisk::INIT_FAILURE,
                            TFloppyDisk::DMA_OVERFLOW,         TFloppyDisk::DMA_SEGMENT_OVERFLOW,
                            TFloppyDisk::READ_ERROR,           TFloppyDisk::CRC_ERROR,
                            TFloppyDisk::CONTROLLER_FAILURE,   TFloppyDisk::TRACK_NOT_FOUND,
                            TFloppyDisk::DRIVE_DOESNT_RESPOND, TFloppyDisk::BIOS_FAILURE,
                            TFloppyDisk::UNKNOWN_ERROR};

// The first, a middle and the last track side of a walk, in walk order.
const int Positions[] = {0, SideCount / 2, SideCount - 1};

struct TCell {
  const TOpRow* op;
  TFault fault;
  uint8_t function = 0; // the INT 13h function that fails (FAULT_BIOS...)
  uint8_t status = 0;
  int pos = 0;
  std::string name;
};

struct TSide {
  int track, head;
};

// -F and -C go from the last track down to track 0, so that the track with
// the file system comes last; the image operations walk in image order.
TSide WalkSide(const TOpRow& op, int index) {
  if (op.op == OP_FORMAT || op.op == OP_CLEAR)
    return {Tracks - 1 - index / 2, 1 - index % 2};
  return {index / 2, index % 2};
}

size_t SideOffset(TSide s) {
  return size_t(s.track * 2 + s.head) * SideBytes;
}

std::string Num(long n) {
  return std::to_string(n);
}

std::vector<TCell> BuildMatrix() {
  std::vector<TCell> cells;
  auto add = [&](const TOpRow& op, TFault fault, uint8_t function, uint8_t status, int pos,
                 const std::string& name) {
    cells.push_back(TCell{&op, fault, function, status, pos, std::string(op.name) + ": " + name});
  };
  for (const TOpRow& op : Ops) {
    add(op, FAULT_NONE, 0, 0, 0, "no fault");
    add(op, FAULT_PROBE, 0, 0, 0, "probe read fails");
    add(op, FAULT_IMAGE_CLOSE, 0, 0, 0, "image file close fails");
    for (unsigned i = 0; i < op.allocs; i++)
      add(op, FAULT_HEAP, 0, 0, int(i), "allocation " + Num(i) + " fails");

    // The calls of the walk that can fail, one per track side.
    std::vector<std::pair<uint8_t, const char*>> walkCalls;
    switch (op.op) {
    case OP_READ:
    case OP_COMPARE:
      walkCalls = {{FN_READ, "read"}};
      break;
    case OP_WRITE_FORMAT:
      walkCalls = {{FN_FORMAT, "format"}, {FN_WRITE, "write"}};
      break;
    case OP_FORMAT:
      walkCalls = {{FN_FORMAT, "format"}};
      break;
    case OP_CLEAR:
      walkCalls = {{FN_WRITE, "clear"}};
      break;
    case OP_INIT:
      break;
    default:
      walkCalls = {{FN_WRITE, "write"}};
      break;
    }
    for (uint8_t status : Statuses) {
      char hex[8];
      snprintf(hex, sizeof(hex), "%02Xh", status);
      for (const auto& [function, what] : walkCalls) {
        for (int pos : Positions) {
          TSide s = WalkSide(op, pos);
          std::string where = " at track " + Num(s.track) + " side " + Num(s.head);
          add(op, FAULT_BIOS, function, status, pos, std::string(what) + " fails " + hex + where);
          if (op.op == OP_FORMAT || op.op == OP_CLEAR)
            add(op, FAULT_BIOS_ONCE, function, status, pos,
                std::string(what) + " fails once " + hex + where);
        }
      }
      if (op.op == OP_INIT)
        for (int write = 0; write < 5; write++)
          add(op, FAULT_INIT_WRITE, FN_WRITE, status, write,
              "write " + Num(write + 1) + " fails " + hex);
    }

    const std::vector<int> keyPositions =
        op.walks ? std::vector<int>(std::begin(Positions), std::end(Positions))
                 : std::vector<int>{0};
    for (int pos : keyPositions) {
      std::string at = " after walk step " + Num(pos);
      add(op, FAULT_ESC, 0, 0, pos, "ESC" + at);
      add(op, FAULT_CTRL_C, 0, 0, pos, "Ctrl-C" + at);
      if (op.image == IMAGE_READ) {
        add(op, FAULT_IMAGE_SHORT, 0, 0, pos, "image file ends in walk step " + Num(pos));
        add(op, FAULT_IMAGE_READ, 0, 0, pos, "image file read fails in walk step " + Num(pos));
      }
      if (op.image == IMAGE_WRITTEN)
        add(op, FAULT_IMAGE_WRITE, 0, 0, pos, "image file write fails in walk step " + Num(pos));
    }
  }
  return cells;
}

// The keyboard of the program itself, with a real SIGINT raised at the
// abort poll number `firstPoll`: Ctrl-C goes the way it goes at a terminal,
// through the signal handler to the key read. No key is looked for before
// the signal, so a terminal on standard input is never touched.
class TInterruptKeyboard final : public TKeyboard {
public:
  explicit TInterruptKeyboard(size_t firstPoll) : firstPoll(firstPoll) {}
  bool KeyWaiting() override {
    if (polls++ < firstPoll)
      return false;
    if (polls == firstPoll + 1)
      raise(SIGINT);
    return keyboard.KeyWaiting();
  }
  byte ReadKey() override {
    reads++;
    return keyboard.ReadKey();
  }
  size_t reads = 0;

private:
  TLinuxKeyboard keyboard;
  size_t firstPoll, polls = 0;
};

// The image file, and the disk: the image with one sector of every track side
// changed, so that a compare reports one line per track side and every
// written track side shows on the disk.
struct TData {
  std::vector<byte> image, disk;
  TData() : image(PatternImage(Tracks, Sectors)) {
    image[BS_EXTSIG] = EXTENDED_BOOT_SIGNATURE; // -N may set the serial number
    disk = image;
    for (int i = 0; i < SideCount; i++)
      disk[size_t(i) * SideBytes + size_t(DifferingSector(i) - 1) * SectorSize + 100] ^= 0xFF;
  }
  static int DifferingSector(int side) { return side % Sectors + 1; }
};

// The image as -w puts it onto the disk.
std::vector<byte> AsWritten(const TOpRow& op, std::vector<byte> image) {
  if (op.op == OP_WRITE_BOOT)
    for (unsigned i = 0; i < SectorSize; i++)
      if (i < BS_BPB || i >= BS_BPB_END)
        image[i] = BootBlock[i];
  if (op.op == OP_WRITE_SERIAL)
    PutSerial(image.data(), int32_t(Serial));
  return image;
}

// The first `writes` of the five writes that lay the empty file system.
void ApplyInit(std::vector<byte>& disk, int writes) {
  auto sector = [&](int head, int number) {
    return &disk[SideOffset({0, head}) + size_t(number - 1) * 512];
  };
  if (writes > 0)
    memcpy(sector(0, 1), BootBlock, 512);
  if (writes > 1)
    memset(sector(0, 2), 0, 17 * 512);
  if (writes > 2)
    memset(sector(1, 1), 0, 18 * 512);
  for (int fat : {2, 11}) {
    if (writes > (fat == 2 ? 3 : 4)) {
      memset(sector(0, fat), 0, 512);
      sector(0, fat)[0] = 0xF0;
      sector(0, fat)[1] = 0xFF;
      sector(0, fat)[2] = 0xFF;
    }
  }
}

struct TExpected {
  int status = EXIT_DONE;
  std::string err, out;
  std::vector<byte> disk;
  std::optional<std::vector<byte>> image; // what a.img holds afterwards
  bool keyTaken = false;                  // the key of ESC or Ctrl-C was read
};

// Where an image file that ends early (or fails) stops delivering: inside the
// track side of walk step `pos`.
size_t CutOffset(int pos) {
  return size_t(pos) * SideBytes + 511;
}

TExpected Expect(const TCell& c, const TData& data) {
  const TOpRow& op = *c.op;
  TExpected e;
  e.disk = data.disk;
  if (op.image == IMAGE_READ)
    e.image = c.fault == FAULT_IMAGE_SHORT
                  ? std::vector<byte>(data.image.begin(), data.image.begin() + CutOffset(c.pos))
                  : data.image;

  // How far the walk gets: `done` track sides finished, `formatted` of them
  // (or one more) laid down by -w -F, and the message of the step that
  // stopped it.
  int done = SideCount, formatted = SideCount;
  bool ok = true;
  std::string stepMessage;
  const TSide s = WalkSide(op, c.pos);
  const std::string at = Num(s.track) + ", side " + Num(s.head) + ".\n";
  switch (c.fault) {
  case FAULT_NONE:
  case FAULT_PROBE:
  case FAULT_INIT_WRITE:
    break;
  case FAULT_BIOS:
  case FAULT_BIOS_ONCE: {
    std::string line;
    if (c.function == FN_READ)
      line = "Error reading side " + Num(s.head) + ", track " + Num(s.track) + "\n";
    else if (op.op == OP_CLEAR)
      line = "Error clearing track " + at;
    else if (c.function == FN_FORMAT)
      line = "Error formatting track " + at;
    else
      line = "Error writing side " + Num(s.head) + ", track " + Num(s.track) + "\n";
    if (op.op == OP_FORMAT || op.op == OP_CLEAR) {
      // The first failing track side gets a reset and one retry.
      stepMessage = line; // told once, also when the retry fails too
      if (c.fault == FAULT_BIOS)
        ok = false, done = formatted = c.pos;
    } else {
      stepMessage = line;
      ok = false;
      done = c.pos;
      formatted = c.function == FN_WRITE ? c.pos + 1 : c.pos;
    }
    break;
  }
  case FAULT_HEAP:
    if (op.op == OP_FORMAT || op.op == OP_CLEAR) {
      if (c.pos == 0) {
        // The buffer of the whole run: no track side is touched.
        stepMessage = op.op == OP_FORMAT ? NoFormatTable : NoClearBuffer;
        ok = false;
        done = formatted = 0;
      } else {
        stepMessage = NoBootBlock;
        ok = false; // the disk is done, the file system is not laid
      }
    } else if (op.op == OP_INIT) {
      stepMessage = NoBootBlock;
      ok = false;
    } else if (op.op == OP_WRITE_FORMAT && c.pos > 0) {
      stepMessage = NoFormatTable;
      ok = false;
      done = formatted = 0;
    } else {
      stepMessage = NoTrackBuffer;
      ok = false;
      done = formatted = 0;
    }
    break;
  case FAULT_IMAGE_SHORT:
  case FAULT_IMAGE_READ:
    stepMessage = InputError;
    ok = false;
    done = c.pos;
    formatted = c.pos + 1;
    break;
  case FAULT_IMAGE_WRITE:
    stepMessage = OutputError;
    ok = false;
    done = c.pos;
    break;
  case FAULT_IMAGE_CLOSE:
    // Only a file that was written can lose data at its close.
    if (op.image == IMAGE_WRITTEN) {
      stepMessage = OutputError;
      ok = false;
    }
    break;
  case FAULT_ESC:
  case FAULT_CTRL_C:
    if (op.walks) {
      stepMessage = Aborting;
      ok = false;
      done = formatted = c.pos + 1;
      e.keyTaken = true;
    }
    break;
  }

  switch (op.op) {
  case OP_READ: {
    size_t bytes = size_t(done) * SideBytes;
    if (c.fault == FAULT_IMAGE_WRITE)
      bytes = CutOffset(c.pos);
    if (c.fault == FAULT_HEAP)
      bytes = 0;
    e.image = std::vector<byte>(data.disk.begin(), data.disk.begin() + bytes);
    break;
  }
  case OP_WRITE:
  case OP_WRITE_FORMAT:
  case OP_WRITE_BOOT:
  case OP_WRITE_SERIAL: {
    if (op.op == OP_WRITE_FORMAT)
      for (int i = 0; i < formatted; i++)
        memset(&e.disk[size_t(i) * SideBytes], 0xF6, SideBytes);
    std::vector<byte> written = AsWritten(op, data.image);
    memcpy(e.disk.data(), written.data(), size_t(done) * SideBytes);
    break;
  }
  case OP_COMPARE:
    for (int i = 0; i < done; i++)
      e.out +=
          "Track " + Num(i / 2) + ", sector " + Num(TData::DifferingSector(i)) + " is different!\n";
    break;
  case OP_FORMAT:
  case OP_CLEAR:
    // The fake drive fills formatted sectors with F6h, the clearing byte.
    for (int i = 0; i < done; i++)
      memset(&e.disk[SideOffset(WalkSide(op, i))], 0xF6, SideBytes);
    if (ok)
      ApplyInit(e.disk, 5);
    break;
  case OP_INIT:
    if (c.fault == FAULT_INIT_WRITE) {
      ok = false;
      ApplyInit(e.disk, c.pos);
    } else if (ok) {
      ApplyInit(e.disk, 5);
    }
    break;
  }

  e.err = stepMessage;
  if (op.stem)
    e.err +=
        std::string(ok ? "Disk successfully " : "Error ") + op.stem + (ok ? "ed." : "ing disk.");
  else
    e.err += ok ? Processed : NotProcessed;
  e.status = ok ? EXIT_DONE : EXIT_FAILED;
  return e;
}

// What one run of the program left behind.
struct TActual {
  int status;
  std::string out, err;
  std::vector<byte> disk;
  std::map<std::string, std::vector<byte>> files;
  long outstanding;
  int openHandles;
  size_t keysLeft, keysRead;
  bool interruptLeft = false; // a Ctrl-C nobody answered
  long allocations;
  std::vector<TBiosCall> calls;
};

TActual RunCell(const TCell& c, const TData& data) {
  const TOpRow& op = *c.op;
  TFakePlatform fake;
  std::optional<TInterruptKeyboard> interrupt;
  fake.bios.disk = data.disk;
  fake.bios.formatFills = true;
  if (op.image == IMAGE_READ)
    fake.files.files[ImageName] = data.image;

  switch (c.fault) {
  case FAULT_BIOS:
  case FAULT_BIOS_ONCE: {
    const TSide s = WalkSide(op, c.pos);
    bool once = c.fault == FAULT_BIOS_ONCE;
    int hits = 0;
    fake.bios.fault = [=, &c](const TRegs& r, size_t) mutable {
      bool match = r.ah == c.function && r.al == Sectors && r.ch == s.track && r.dh == s.head;
      if (!match || (once && hits > 0))
        return uint8_t(0);
      hits++;
      return c.status;
    };
    break;
  }
  case FAULT_INIT_WRITE: {
    int writes = 0;
    fake.bios.fault = [=, &c](const TRegs& r, size_t) mutable {
      return uint8_t(r.ah == FN_WRITE && writes++ == c.pos ? c.status : 0);
    };
    break;
  }
  case FAULT_PROBE:
    fake.bios.fault = [](const TRegs& r, size_t) {
      bool probe = r.ah == FN_READ && r.al == 1 && r.ch == 1 && r.cl == 1 && r.dh == 0;
      return uint8_t(probe ? TFloppyDisk::TRACK_NOT_FOUND : 0);
    };
    break;
  case FAULT_HEAP:
    fake.heap.failAt = c.pos;
    break;
  case FAULT_IMAGE_SHORT:
    fake.files.files[ImageName].resize(CutOffset(c.pos));
    break;
  case FAULT_IMAGE_READ:
    fake.files.readFailsAt = long(CutOffset(c.pos));
    break;
  case FAULT_IMAGE_WRITE:
    fake.files.writeFailsAt = long(CutOffset(c.pos));
    break;
  case FAULT_IMAGE_CLOSE:
    fake.files.failClose = true;
    break;
  case FAULT_ESC:
    fake.keyboard.keys = {27};
    fake.keyboard.firstWaitingPoll = size_t(c.pos);
    break;
  case FAULT_CTRL_C:
    interrupt.emplace(size_t(c.pos));
    InstallPlatform(TPlatform{&fake.bios, &*interrupt, &fake.console, &fake.files, &fake.heap});
    break;
  case FAULT_NONE:
    break;
  }

  std::vector<std::string> words = {"varnok"};
  for (const char* a : op.args)
    words.push_back(a);
  if (op.image != IMAGE_NONE)
    words.push_back(ImageName);
  std::vector<std::vector<char>> storage;
  std::vector<char*> argv;
  for (const std::string& w : words) {
    storage.emplace_back(w.begin(), w.end());
    storage.back().push_back('\0');
  }
  for (auto& s : storage)
    argv.push_back(s.data());
  argv.push_back(nullptr);

  TActual a;
  a.status = VarnokMain(int(words.size()), argv.data());
  a.out = fake.console.out;
  a.err = fake.console.err;
  a.allocations = fake.heap.allocations;
  a.disk = fake.bios.disk;
  a.files = fake.files.files;
  a.outstanding = fake.heap.outstanding;
  a.openHandles = fake.files.openHandles;
  a.keysLeft = fake.keyboard.keys.size();
  a.keysRead = interrupt ? interrupt->reads : fake.keyboard.reads;
  a.interruptLeft = LinuxSignals::InterruptPending();
  a.calls = fake.bios.calls;
  return a;
}

// The first differing byte of two images, for a readable failure.
std::string FirstDifference(const std::vector<byte>& want, const std::vector<byte>& got) {
  if (want.size() != got.size())
    return "size " + Num(long(got.size())) + ", expected " + Num(long(want.size()));
  for (size_t i = 0; i < want.size(); i++)
    if (want[i] != got[i])
      return "first difference at byte " + Num(long(i)) + " (track side " +
             Num(long(i / SideBytes)) + ")";
  return "same";
}

TEST(FaultMatrix, EveryOperationAgainstEveryFault) {
  const std::vector<TCell> cells = BuildMatrix();
  const TData data;
  std::cout << "[ fault matrix ] " << cells.size() << " cells: " << std::size(Ops)
            << " operations x faults x places in the walk\n";
  RecordProperty("cells", int(cells.size()));

  int failingCells = 0;
  int failuresBefore = 0;
  for (const TCell& c : cells) {
    SCOPED_TRACE(c.name);
    const TOpRow& op = *c.op;
    const TExpected want = Expect(c, data);
    const TActual got = RunCell(c, data);

    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.err, want.err);
    EXPECT_EQ(got.out, want.out);
    EXPECT_TRUE(got.disk == want.disk) << "disk: " << FirstDifference(want.disk, got.disk);
    if (want.image) {
      ASSERT_EQ(got.files.count(ImageName), 1u);
      const std::vector<byte>& image = got.files.at(ImageName);
      EXPECT_TRUE(image == *want.image) << "image file: " << FirstDifference(*want.image, image);
    }
    EXPECT_EQ(got.files.size(), op.image == IMAGE_NONE ? 0u : 1u) << "a stray file was made";
    EXPECT_EQ(got.outstanding, 0) << "a buffer was not given back";
    EXPECT_EQ(got.openHandles, 0) << "a file was left open";

    if (c.fault == FAULT_ESC) {
      // One key per track side at most; the walk takes nothing after ESC.
      EXPECT_EQ(got.keysRead, want.keyTaken ? 1u : 0u);
      EXPECT_EQ(got.keysLeft, 1u - got.keysRead);
    }
    if (c.fault == FAULT_CTRL_C) {
      // The Ctrl-C is read as one key, and answered.
      EXPECT_EQ(got.keysRead, want.keyTaken ? 1u : 0u);
      EXPECT_FALSE(got.interruptLeft);
    }
    if (c.fault == FAULT_PROBE) {
      // A failed probe read is followed by a reset, and by nothing else.
      size_t resets = 0;
      for (size_t i = 0; i < got.calls.size(); i++) {
        const TBiosCall& call = got.calls[i];
        if (call.ah == FN_READ && call.al == 1 && call.ch == 1) {
          ASSERT_LT(i + 1, got.calls.size());
          EXPECT_EQ(got.calls[i + 1].ah, FN_RESET);
        }
        resets += call.ah == FN_RESET;
      }
      EXPECT_EQ(resets, op.probe ? 1u : 0u);
    }
    if (c.fault == FAULT_NONE) { // the allocation cells cover every allocation
      EXPECT_EQ(got.allocations, long(op.allocs));
    }

    const int parts =
        ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    if (parts != failuresBefore && ++failingCells == 10) {
      ADD_FAILURE() << "stopping after 10 failing cells";
      return;
    }
    failuresBefore = parts;
  }
}

} // namespace
