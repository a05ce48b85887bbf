// SPDX-License-Identifier: MIT
#include "fault_files.h"
#include "platform/keyboard.h"
#include <algorithm>

namespace {

const char* DiskText(int drive) {
  return drive == 0 ? "it is the disk in drive A:" : "it is the disk in drive B:";
}

} // namespace

void TFaultFiles::Reset() {
  for (std::string& name : disk)
    name.clear();
  failCall = -1;
  ctrlC = false;
  calls = 0;
  refusals = 0;
  callsAtRefusal = 0;
  interruptions = 0;
  names.clear();
  refusal = nullptr;
  interrupted = false;
}

// As the system does it: by name, for an existing file, before any open,
// the first drive first.
int TFaultFiles::DriveOf(const char* name) const {
  for (int drive = 0; drive < DRIVE_COUNT; drive++)
    if (!disk[drive].empty() && disk[drive] == name && files.files.count(name))
      return drive;
  return -1;
}

// The program learns that a file is a disk.
void TFaultFiles::Told() {
  if (refusals++ == 0)
    callsAtRefusal = bios.calls.size();
}

TOpenResult TFaultFiles::Refuse(int drive) {
  Told();
  refusal = DiskText(drive);
  return OPEN_IS_DISK;
}

// A Ctrl-C that cut a call short is a key waiting from the next poll on.
void TFaultFiles::Cut(bool failed) {
  interrupted = failed && ctrlC;
  if (!interrupted)
    return;
  interruptions++;
  if (keyboard.keys.empty() || keyboard.keys.front() != KEY_ESC)
    keyboard.keys.push_front(KEY_ESC);
  keyboard.firstWaitingPoll = std::min(keyboard.firstWaitingPoll, keyboard.polls);
}

TOpenResult TFaultFiles::Opened(TOpenResult result, const char* name, TFileHandle file,
                                bool injected) {
  if (result == OPEN_OK)
    names[file] = name;
  Cut(injected || result == OPEN_FAILED);
  return result;
}

TOpenResult TFaultFiles::OpenRead(const char* name, TFileHandle& file) {
  refusal = nullptr;
  if (Fails())
    return Opened(OPEN_FAILED, name, file, true);
  return Opened(files.OpenRead(name, file), name, file, false);
}

// An open that makes or changes the file: refused when the file is a disk.
TOpenResult TFaultFiles::OpenForChange(TMemOpen open, const char* name, TFileHandle& file) {
  refusal = nullptr;
  const bool injected = Fails();
  if (int drive = DriveOf(name); drive >= 0)
    return Refuse(drive);
  if (injected)
    return Opened(OPEN_FAILED, name, file, true);
  return Opened((files.*open)(name, file), name, file, false);
}

TOpenResult TFaultFiles::CreateNew(const char* name, TFileHandle& file) {
  return OpenForChange(&TMemFiles::CreateNew, name, file);
}

TOpenResult TFaultFiles::CreateOrEmpty(const char* name, TFileHandle& file) {
  return OpenForChange(&TMemFiles::CreateOrEmpty, name, file);
}

TOpenResult TFaultFiles::OpenUpdate(const char* name, TFileHandle& file) {
  return OpenForChange(&TMemFiles::OpenUpdate, name, file);
}

unsigned TFaultFiles::Read(TFileHandle file, PByte buffer, unsigned length) {
  const bool injected = Fails();
  const unsigned n = injected ? 0 : files.Read(file, buffer, length);
  Cut(injected);
  return n;
}

bool TFaultFiles::Write(TFileHandle file, PCByte buffer, unsigned length) {
  const bool injected = Fails();
  const bool ok = !injected && files.Write(file, buffer, length);
  Cut(injected);
  return ok;
}

bool TFaultFiles::Seek(TFileHandle file, uint32_t offset) {
  return !Fails() && files.Seek(file, offset);
}

bool TFaultFiles::Size(TFileHandle file, uint32_t& size) {
  return !Fails() && files.Size(file, size);
}

bool TFaultFiles::Flush(TFileHandle file) {
  return !Fails() && files.Flush(file);
}

// The file is closed whatever the close reports.
bool TFaultFiles::Close(TFileHandle file) {
  const bool injected = Fails();
  names.erase(file);
  return files.Close(file) && !injected;
}

bool TFaultFiles::Rename(const char* from, const char* to) {
  refusal = nullptr;
  return !Fails() && files.Rename(from, to);
}

const char* TFaultFiles::LastError() {
  return refusal != nullptr ? refusal : files.LastError();
}

const char* TFaultFiles::DiskOf(TFileHandle file, int drive) {
  auto open = names.find(file);
  if (drive < 0 || drive >= DRIVE_COUNT || open == names.end() || disk[drive].empty() ||
      open->second != disk[drive])
    return nullptr;
  Told();
  return DiskText(drive);
}
