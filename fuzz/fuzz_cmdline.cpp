// SPDX-License-Identifier: MIT
// The whole command line in one process: argument vectors from the input go
// through option scanning, the checks and both roads of a run, on a fake
// drive, fake keys, files in memory that may fail and a heap that may fail.
//
// Input: a header of nine bytes, the keys, the text of a map file, then the
// words of the command line separated by NUL bytes.
//   0  bit 0: POSIXLY_CORRECT set; bit 1: a.img exists (a whole 1.44 MB
//      image); bit 2: b.img exists (a short one); bit 3: the disk is
//      write-protected; bit 4: a format fills the sectors with F6h;
//      bits 5-6: the files that are a disk themselves: 1 = a.img is the disk
//      in drive A:, 2 = b.img is, 3 = a.img is and b.img is the disk in
//      drive B:; bit 7: the other drive for each
//   1  BIOS faults: bits 0-1: 1 = the calls from number byte 2 on fail, as
//      many as bits 2-4 say plus one; 2 = every call with AH equal to byte 2
//      fails; 3 = every read, write and format of the track side of byte 2
//      (bits 0-6 the track, bit 7 the head) fails; bits 5-7: the status,
//      from FaultStatus
//   2  the BIOS call number, function or track side of the fault
//   3  the heap allocation that fails (FFh: none)
//   4  file faults: bit 0: creating fails; bit 1: renaming fails; bit 2:
//      closing reports a failure; bit 3: a failed open, read or write was
//      cut short by Ctrl-C; bits 4-5: the map file is that of 1 = a.img,
//      2 = b.img, 3 = c.img, 0 = there is none
//   5  the call of the file layer that fails, counted from 0 (FFh: none)
//   6  bits 0-6: when not 0, a file read (bit 7 clear) or write (bit 7 set)
//      that reaches (n - 1) * 11520 bytes stops there
//   7  bits 0-2: number of keys that follow; bits 3-7: the abort poll from
//      which they are waiting
//   8  the length of the map text, which follows the keys
#include "diskops/bootblock.h"
#include "fault_files.h"
#include "front/front.h"
#include "unit/fakes.h"
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const size_t HeaderSize = 9;
const size_t MaxWords = 12;
const long FileFaultStep = 11520; // 22.5 sectors: file faults fall inside sectors too
const uint8_t FaultStatus[8] = {ST_TIMEOUT,           ST_BAD_CRC,         ST_SECTOR_NOT_FOUND,
                                ST_NO_ADDRESS_MARK,   ST_WRITE_PROTECTED, ST_SEEK_FAILED,
                                ST_CONTROLLER_FAILED, ST_DMA_OVERRUN};
const char* const ImageNames[] = {"a.img", "b.img"};

// The images and the disk every input starts from, made once.
const std::vector<byte> Disk = PatternImage(80, 18);
const std::vector<byte> Images[] = {PatternImage(80, 18, 1), PatternImage(1, 18, 2)};

// One set of fakes for the whole run, put back into its first state for
// each input: making them anew costs the copies of 1.44 MB disks and files.
TFakeBios Bios;
TFakeKeyboard Keyboard;
TFakeConsole Console;
TMemFiles MemFiles;
TFakeHeap Heap;
TFaultFiles Faults(MemFiles, Keyboard, Bios);

// The storage of a.img and b.img, kept while an input has no such file,
// and whether it still holds the image.
typedef std::map<std::string, std::vector<byte>>::node_type TFileNode;
TFileNode Spare[2];
bool SpareIntact[2];

bool AnyWordHas(const std::vector<std::string>& words, const char* letters) {
  for (size_t i = 1; i < words.size(); i++)
    if (words[i].find_first_of(letters) != std::string::npos)
      return true;
  return false;
}

bool AnyWordStarts(const std::vector<std::string>& words, const char* start) {
  for (size_t i = 1; i < words.size(); i++)
    if (words[i].rfind(start, 0) == 0)
      return true;
  return false;
}

// True when a word may be --log or --manifest (the scanner takes any
// unambiguous start of a long option's name): an --auto run writes those.
bool AnyWordNamesARecord(const std::vector<std::string>& words) {
  return AnyWordStarts(words, "--l") || AnyWordStarts(words, "--m");
}

// The files an input starts with: the images its flags name, and its map.
// The bytes of an image are copied only when the last run may have changed
// them.
void PlaceFiles(const bool wanted[2], const std::string& mapName, const byte* map,
                size_t mapLength) {
  auto& files = MemFiles.files;
  for (int i = 0; i < 2; i++) {
    if (TFileNode node = files.extract(ImageNames[i])) {
      Spare[i] = std::move(node);
      SpareIntact[i] = SpareIntact[i] && MemFiles.changes == 0;
    }
  }
  MemFiles.RemoveAll();
  for (int i = 0; i < 2; i++) {
    if (!wanted[i])
      continue;
    if (Spare[i].empty()) {
      files[ImageNames[i]] = Images[i];
    } else {
      if (!SpareIntact[i] && Spare[i].mapped() != Images[i])
        Spare[i].mapped() = Images[i];
      files.insert(std::move(Spare[i]));
    }
    SpareIntact[i] = true;
  }
  if (!mapName.empty())
    files[mapName].assign(map, map + mapLength);
}

// The files are still the ones placed: nothing was written.
bool FilesAsPlaced(const bool wanted[2], const std::string& mapName, const byte* map,
                   size_t mapLength) {
  const auto& files = MemFiles.files;
  size_t expected = 0;
  for (int i = 0; i < 2; i++) {
    if (!wanted[i])
      continue;
    expected++;
    auto f = files.find(ImageNames[i]);
    if (f == files.end() || f->second != Images[i])
      return false;
  }
  if (!mapName.empty()) {
    expected++;
    auto f = files.find(mapName);
    if (f == files.end() || f->second.size() != mapLength ||
        (mapLength > 0 && memcmp(f->second.data(), map, mapLength) != 0))
      return false;
  }
  return files.size() == expected;
}

void SetBiosFault(uint8_t how, uint8_t arg) {
  const uint8_t status = FaultStatus[how >> 5];
  const size_t burst = ((how >> 2) & 7u) + 1;
  switch (how & 3) {
  case 1: // a burst of failures: a retry after it succeeds
    Bios.fault = [=](const TRegs&, size_t i) {
      return uint8_t(i >= arg && i < arg + burst ? status : 0);
    };
    break;
  case 2:
    Bios.fault = [=](const TRegs& r, size_t) { return uint8_t(r.ah == arg ? status : 0); };
    break;
  case 3: // a track side that no try reads
    Bios.fault = [=](const TRegs& r, size_t) {
      const bool moves = r.ah == FN_READ || r.ah == FN_WRITE || r.ah == FN_FORMAT;
      return uint8_t(moves && r.ch == (arg & 0x7F) && r.dh == arg >> 7 ? status : 0);
    };
    break;
  default:
    break;
  }
}

void SetFileFaults(uint8_t flags, uint8_t switches, uint8_t failCall, uint8_t limit) {
  MemFiles.failCreate = (switches & 1) != 0;
  MemFiles.failRename = (switches & 2) != 0;
  MemFiles.failClose = (switches & 4) != 0;
  Faults.ctrlC = (switches & 8) != 0;
  if (failCall != 0xFF)
    Faults.failCall = failCall;
  if (limit & 0x7F)
    (limit & 0x80 ? MemFiles.writeFailsAt : MemFiles.readFailsAt) =
        long((limit & 0x7F) - 1) * FileFaultStep;
  const int bound = (flags >> 5) & 3, other = flags >> 7;
  if (bound & 1)
    Faults.disk[other] = "a.img";
  if (bound == 2)
    Faults.disk[other] = "b.img";
  if (bound == 3)
    Faults.disk[1 - other] = "b.img";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < HeaderSize)
    return 0;
  const uint8_t flags = data[0], keySpec = data[7], mapLength = data[8];
  const uint8_t mapOwner = (data[4] >> 4) & 3;
  size_t at = HeaderSize;

  Bios.Restore(Disk, 80, 18);
  Bios.writeProtected = (flags & 8) != 0;
  Bios.formatFills = (flags & 16) != 0;
  SetBiosFault(data[1], data[2]);
  Keyboard.Reset();
  for (size_t k = 0; k < (keySpec & 7u) && at < size; k++)
    Keyboard.keys.push_back(data[at++]);
  Keyboard.firstWaitingPoll = keySpec >> 3;
  Console.Reset();
  Heap.Reset();
  if (data[3] != 0xFF)
    Heap.failAt = data[3];

  const bool wanted[2] = {(flags & 2) != 0, (flags & 4) != 0};
  const std::string mapName =
      mapOwner == 0 ? "" : std::string(mapOwner == 3 ? "c.img" : ImageNames[mapOwner - 1]) + ".map";
  const byte* map = data + at;
  const size_t mapBytes = std::min<size_t>(mapLength, size - at);
  at += mapBytes;
  PlaceFiles(wanted, mapName, map, mapBytes);
  MemFiles.Reset();
  Faults.Reset();
  SetFileFaults(flags, data[4], data[5], data[6]);

  std::vector<std::string> words = {"varnok"};
  std::string word;
  for (; at < size && words.size() < MaxWords; at++) {
    if (data[at] == '\0') {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(char(data[at]));
    }
  }
  if (!word.empty() && words.size() < MaxWords)
    words.push_back(word);

  if (flags & 1)
    setenv("POSIXLY_CORRECT", "1", 1);
  else
    unsetenv("POSIXLY_CORRECT");
  byte bootBlock[512];
  memcpy(bootBlock, BootBlock, sizeof(bootBlock));

  // getopt permutes argv and the help screen cuts argv[0]: writable copies.
  std::vector<std::vector<char>> storage;
  std::vector<char*> argv;
  for (const std::string& w : words)
    storage.emplace_back(w.c_str(), w.c_str() + w.size() + 1);
  for (auto& s : storage)
    argv.push_back(s.data());
  argv.push_back(nullptr);

  TPlatform previous = InstallPlatform(TPlatform{&Bios, &Keyboard, &Console, &Faults, &Heap});
  int status = VarnokMain(int(words.size()), argv.data());
  InstallPlatform(previous);

  if (status != EXIT_DONE && status != EXIT_FAILED && status != EXIT_REJECTED)
    abort();
  if (Heap.outstanding != 0 || MemFiles.openHandles != 0)
    abort(); // a buffer or a file outlived its operation
  // Only -w, -F, -C and -I write to the disk, and only -r to a file, but
  // for the records of an --auto run.
  if (!AnyWordHas(words, "wFCI") && Bios.Count(FN_WRITE) + Bios.Count(FN_FORMAT) > 0 &&
      Bios.disk != Disk)
    abort();
  if (!AnyWordHas(words, "r") && !AnyWordNamesARecord(words) && MemFiles.changes > 0 &&
      !FilesAsPlaced(wanted, mapName, map, mapBytes))
    abort();
  // A file that is the disk itself is refused, and the run ends there.
  if (Faults.refusals > 0 && (status != EXIT_FAILED || Bios.calls.size() != Faults.callsAtRefusal))
    abort();
  // A run that Ctrl-C cut short never ends as done. The fakes give the
  // Ctrl-C to the keyboard as the ESC it stands for, and at the prompt
  // between the disks of an --auto run an ESC ends the run as it stands.
  if (Faults.interruptions > 0 && status == EXIT_DONE && !AnyWordStarts(words, "--a"))
    abort();
  // -I -N stamps the serial number into the boot block in memory; the next
  // run in this process must not inherit it.
  memcpy(BootBlock, bootBlock, sizeof(bootBlock));
  return 0;
}
