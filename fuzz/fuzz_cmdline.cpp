// SPDX-License-Identifier: MIT
// The whole command line in one process: argument vectors from the input go
// through option scanning, the checks and both roads of a run, on a fake
// drive, fake keys, files in memory and a heap that may fail.
//
// Input: a header of four bytes, the keys, then the words of the command line
// separated by NUL bytes.
//   0  bit 0: POSIXLY_CORRECT set; bit 1: a.img exists (a whole 1.44 MB image);
//      bit 2: b.img exists (a short one); bit 3: the disk is write-protected;
//      bits 4-5: 1 = BIOS call number byte 1 fails, 2 = every call with AH equal
//      to byte 1 fails
//   1  the BIOS call number or function that fails
//   2  the heap allocation that fails (FFh: none)
//   3  bits 0-2: number of keys that follow; bits 3-7: the abort poll from
//      which they are waiting
#include "diskops/bootblock.h"
#include "front/front.h"
#include "unit/fakes.h"
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const size_t MaxWords = 12;

bool AnyWordHas(const std::vector<std::string>& words, const char* letters) {
  for (size_t i = 1; i < words.size(); i++)
    if (words[i].find_first_of(letters) != std::string::npos)
      return true;
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4)
    return 0;
  const uint8_t flags = data[0], faultArg = data[1], heapFail = data[2], keySpec = data[3];
  size_t at = 4;
  TFakePlatform fake;
  for (size_t k = 0; k < (keySpec & 7u) && at < size; k++)
    fake.keyboard.keys.push_back(data[at++]);
  fake.keyboard.firstWaitingPoll = keySpec >> 3;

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
  static const std::vector<byte> disk = PatternImage(80, 18);
  static const std::vector<byte> imageA = PatternImage(80, 18, 1);
  static const std::vector<byte> imageB = PatternImage(1, 18, 2);
  fake.bios.disk = disk;
  fake.bios.writeProtected = (flags & 8) != 0;
  if (flags & 2)
    fake.files.files["a.img"] = imageA;
  if (flags & 4)
    fake.files.files["b.img"] = imageB;
  switch ((flags >> 4) & 3) {
  case 1:
    fake.bios.fault = [=](const TRegs&, size_t i) { return uint8_t(i == faultArg ? 0x80 : 0); };
    break;
  case 2:
    fake.bios.fault = [=](const TRegs& r, size_t) { return uint8_t(r.ah == faultArg ? 0x10 : 0); };
    break;
  default:
    break;
  }
  if (heapFail != 0xFF)
    fake.heap.failAt = heapFail;

  const auto filesBefore = fake.files.files;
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

  int status = VarnokMain(int(words.size()), argv.data());

  if (status != EXIT_DONE && status != EXIT_FAILED && status != EXIT_REJECTED)
    abort();
  if (fake.heap.outstanding != 0 || fake.files.openHandles != 0)
    abort(); // a buffer or a file outlived its operation
  // Only -w, -F, -C and -I write to the disk, and only -r to a file.
  if (!AnyWordHas(words, "wFCI") && fake.bios.disk != disk)
    abort();
  if (!AnyWordHas(words, "r") && fake.files.files != filesBefore)
    abort();
  // -I -N stamps the serial number into the boot block in memory; the next
  // run in this process must not inherit it.
  memcpy(BootBlock, bootBlock, sizeof(bootBlock));
  return 0;
}
