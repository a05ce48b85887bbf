// SPDX-License-Identifier: MIT
#include "platform/platform.h"

namespace {
TPlatform Current = {nullptr, nullptr, nullptr, nullptr, nullptr};
}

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
void UseFormat(const TFormatRow& format) {
  Current.bios->UseFormat(format);
}
void DisksMayHaveChanged() {
  Current.bios->DisksMayHaveChanged();
}

bool KeyWaiting() {
  return Current.keyboard->KeyWaiting();
}
byte ReadKey() {
  return Current.keyboard->ReadKey();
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
bool ConOutputLost() {
  return Current.console->OutputLost();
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
