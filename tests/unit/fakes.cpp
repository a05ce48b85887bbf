// SPDX-License-Identifier: MIT
#include "fakes.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>

TFakeBios::TFakeBios(int tracks, int sectors)
    : medium(new TMemDisk(tracks, sectors)), disk(medium->disk), tracks(medium->tracks),
      sectors(medium->sectors), heads(medium->heads), writeProtected(medium->writeProtected),
      formatFills(medium->formatFills), dispatcher(Bind, this) {}

TFakeBios::~TFakeBios() {
  if (!bound)
    delete medium;
}

TDriveBackend* TFakeBios::Bind(int drive, void* context) {
  TFakeBios& bios = *static_cast<TFakeBios*>(context);
  if (drive != 0)
    return MakeEmptyDrive();
  bios.bound = true;
  return bios.medium;
}

size_t TFakeBios::Count(uint8_t ah) const {
  size_t n = 0;
  for (const TBiosCall& c : calls)
    n += c.ah == ah;
  return n;
}

void TFakeBios::Restore(const std::vector<byte>& image, int aTracks, int aSectors) {
  calls.clear();
  fault = nullptr;
  medium->ForgetMediaType();
  tracks = aTracks;
  sectors = aSectors;
  writeProtected = false;
  formatFills = false;
  if (medium->changed || restored != &image)
    disk = image;
  medium->changed = false;
  restored = &image;
}

void TFakeBios::Int13(TRegs& regs) {
  TBiosCall call{regs.ah, regs.al, regs.ch, regs.cl, regs.dh, regs.dl, {}};
  if (regs.ah == FN_FORMAT && regs.esbx != nullptr)
    call.entries.assign(regs.esbx, regs.esbx + sizeof(TAddressField) * regs.al);
  calls.push_back(call);
  if (uint8_t status = fault ? fault(regs, calls.size() - 1) : 0) {
    regs.ah = status;
    regs.carry = true;
    return;
  }
  const unsigned sector = regs.cl & 0x3F;
  if (readsPastTheTrack && regs.ah == FN_READ && regs.dl == 0 && regs.dh < heads && sector > 0) {
    const size_t first = (size_t(regs.ch) * size_t(heads) + regs.dh) * size_t(sectors) + sector - 1;
    const bool there = (first + regs.al) * SectorSize <= disk.size();
    if (there)
      memcpy(regs.esbx, &disk[first * SectorSize], size_t(regs.al) * SectorSize);
    regs.ah = there ? ST_OK : ST_SECTOR_NOT_FOUND;
    regs.carry = !there;
    return;
  }
  dispatcher.Int13(regs);
}

bool TFakeKeyboard::KeyWaiting() {
  return polls++ >= firstWaitingPoll && !keys.empty();
}

void TFakeKeyboard::Reset() {
  keys.clear();
  firstWaitingPoll = polls = reads = 0;
}

byte TFakeKeyboard::ReadKey() {
  reads++;
  if (keys.empty())
    return 27;
  byte k = keys.front();
  keys.pop_front();
  return k;
}

void TFakeConsole::Write(TStream stream, const char* text, unsigned length) {
  (stream == OUT_STREAM ? out : err).append(text, length);
}

void TFakeConsole::Reset() {
  out.clear();
  err.clear();
  outputLost = false;
  progress = progressEnds = 0;
}

void TMemFiles::Reset() {
  failCreate = failRename = failClose = dosConventions = false;
  readFailsAt = writeFailsAt = -1;
  openHandles = flushes = renames = 0;
  changes = 0;
  open.clear();
  nextHandle = 3;
}

void TMemFiles::RemoveAll() {
  for (auto& f : files)
    if (f.second.capacity() > 0)
      spare.push_back(std::move(f.second));
  files.clear();
}

void TMemFiles::Make(const std::string& name) {
  std::vector<byte>& data = files[name];
  if (spare.empty())
    return;
  // The largest first: a new file is most often an image.
  auto largest = std::max_element(spare.begin(), spare.end(), [](const auto& a, const auto& b) {
    return a.capacity() < b.capacity();
  });
  data = std::move(*largest);
  data.clear();
  spare.erase(largest);
}

TFileHandle TMemFiles::Add(const std::string& name) {
  int h = nextHandle++;
  open[h] = TOpen{name, 0};
  openHandles++;
  return h;
}

TOpenResult TMemFiles::OpenRead(const char* name, TFileHandle& file) {
  if (!files.count(name))
    return OPEN_MISSING;
  file = Add(name);
  return OPEN_OK;
}

TOpenResult TMemFiles::CreateNew(const char* name, TFileHandle& file) {
  if (files.count(name))
    return OPEN_EXISTS;
  if (failCreate)
    return OPEN_FAILED;
  Make(name);
  changes++;
  file = Add(name);
  return OPEN_OK;
}

TOpenResult TMemFiles::CreateOrEmpty(const char* name, TFileHandle& file) {
  if (failCreate)
    return OPEN_FAILED;
  if (files.count(name))
    files[name].clear();
  else
    Make(name);
  changes++;
  file = Add(name);
  return OPEN_OK;
}

TOpenResult TMemFiles::OpenUpdate(const char* name, TFileHandle& file) {
  if (!files.count(name))
    return OPEN_MISSING;
  file = Add(name);
  return OPEN_OK;
}

unsigned TMemFiles::Read(TFileHandle file, PByte buffer, unsigned length) {
  TOpen& o = open.at(file);
  const std::vector<byte>& data = files[o.name];
  size_t end = std::min(data.size(), o.pos + length);
  if (readFailsAt >= 0)
    end = std::min(end, std::max(o.pos, size_t(readFailsAt)));
  unsigned n = unsigned(end - o.pos);
  if (n > 0) // an empty file has no data pointer to copy from
    memcpy(buffer, data.data() + o.pos, n);
  o.pos += n;
  return n;
}

bool TMemFiles::Write(TFileHandle file, PCByte buffer, unsigned length) {
  TOpen& o = open.at(file);
  std::vector<byte>& data = files[o.name];
  changes++;
  size_t n = length;
  if (writeFailsAt >= 0 && o.pos + n > size_t(writeFailsAt))
    n = size_t(writeFailsAt) > o.pos ? size_t(writeFailsAt) - o.pos : 0;
  if (data.size() < o.pos + n)
    data.resize(o.pos + n);
  std::copy(buffer, buffer + n, data.begin() + long(o.pos));
  o.pos += n;
  return n == length;
}

bool TMemFiles::Seek(TFileHandle file, uint32_t offset) {
  open.at(file).pos = offset;
  return true;
}

bool TMemFiles::Size(TFileHandle file, uint32_t& size) {
  size = uint32_t(files[open.at(file).name].size());
  return true;
}

bool TMemFiles::Flush(TFileHandle file) {
  open.at(file);
  flushes++;
  return true;
}

bool TMemFiles::Rename(const char* from, const char* to) {
  if (failRename || !files.count(from))
    return false;
  for (const auto& o : open)
    if (o.second.name == from)
      return false; // only closed files are renamed
  std::vector<byte> data = std::move(files[from]);
  files.erase(from);
  files[to] = std::move(data);
  renames++;
  changes++;
  return true;
}

bool TMemFiles::Remove(const char* name) {
  if (!removes)
    return false;
  for (const auto& o : open)
    if (o.second.name == name)
      return false; // only closed files are removed
  if (files.erase(name) > 0)
    changes++;
  return true;
}

bool TMemFiles::Close(TFileHandle file) {
  open.erase(file);
  openHandles--;
  return !failClose;
}

PByte TFakeHeap::Alloc(unsigned size) {
  if (allocations++ == failAt)
    return nullptr;
  outstanding++;
  // Uncleared, like a real heap: a fill that no result may depend on.
  PByte p = static_cast<PByte>(malloc(size));
  memset(p, 0xA5, size);
  return p;
}

void TFakeHeap::Reset() {
  failAt = -1;
  allocations = outstanding = 0;
}

void TFakeHeap::Free(PByte block) {
  outstanding--;
  free(block);
}

TFakePlatform::TFakePlatform() {
  previous = InstallPlatform(TPlatform{&bios, &keyboard, &console, &files, &heap});
}

TFakePlatform::~TFakePlatform() {
  InstallPlatform(previous);
}

std::vector<byte> PatternImage(int tracks, int sectors, byte seed, int heads) {
  std::vector<byte> image(size_t(tracks) * size_t(heads) * size_t(sectors) * 512);
  for (size_t i = 0; i < image.size(); i++) {
    size_t sector = i / 512;
    image[i] = byte(sector * 7 + (i % 512) * 13 + seed + (sector >> 8));
  }
  return image;
}
