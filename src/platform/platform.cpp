// SPDX-License-Identifier: MIT
#include "platform/platform.h"
#include "platform/clock.h"

namespace {
TPlatform Current = {nullptr, nullptr, nullptr, nullptr, nullptr};
TClock* CurrentClock = nullptr;
} // namespace

TPlatform InstallPlatform(const TPlatform& platform) {
  TPlatform previous = Current;
  Current = platform;
  return previous;
}

void Int13(TRegs& regs) {
  Current.bios->Int13(regs);
}
bool DiskLayout(uint8_t drive, TDiskLayout& layout) {
  return Current.bios->DiskLayout(drive, layout);
}
bool DriveFormats(uint8_t drive, TFormatList& list) {
  return Current.bios->DriveFormats(drive, list);
}
void UseFormat(const TFormatRow& format) {
  Current.bios->UseFormat(format);
}
void DisksMayHaveChanged() {
  Current.bios->DisksMayHaveChanged();
}
bool WatchDisk(uint8_t drive) {
  return Current.bios->WatchDisk(drive);
}
TDiskSense SenseDisk(uint8_t drive) {
  return Current.bios->SenseDisk(drive);
}
uint8_t DriveType(uint8_t drive) {
  return Current.bios->DriveType(drive);
}
bool CrcDataHandedOver(uint8_t drive) {
  return Current.bios->CrcDataHandedOver(drive);
}

bool KeyWaiting() {
  return Current.keyboard->KeyWaiting();
}
byte ReadKey() {
  return Current.keyboard->ReadKey();
}
TIdleEnd Idle(unsigned ms) {
  return Current.keyboard->Idle(ms);
}

void ConWrite(TStream stream, const char* text, unsigned length) {
  Current.console->Write(stream, text, length);
}
void ConProgress(TActivity activity, int track, int side, unsigned done, unsigned total) {
  Current.console->Progress(activity, track, side, done, total);
}
void ConProgressEnd() {
  Current.console->ProgressEnd();
}
void ConStatus(const char* text) {
  Current.console->Status(text);
}
bool ConOutputLost() {
  return Current.console->OutputLost();
}
TTerminal ConTerminal() {
  return Current.console->Terminal();
}

TClock* InstallClock(TClock* clock) {
  TClock* previous = CurrentClock;
  CurrentClock = clock;
  return previous;
}
uint32_t ClockMs() {
  return CurrentClock != nullptr ? CurrentClock->Ms() : 0;
}
bool ClockMs(uint32_t& ms) {
  if (CurrentClock == nullptr)
    return false;
  ms = CurrentClock->Ms();
  return true;
}
bool ClockUtc(char text[21]) {
  return CurrentClock != nullptr && CurrentClock->Utc(text);
}

TFiles& Files() {
  return *Current.files;
}

PByte HeapAlloc(unsigned size) {
  return Current.heap->Alloc(size);
}
void HeapFree(PByte block) {
  Current.heap->Free(block);
}
