// SPDX-License-Identifier: MIT
// Failures of the file layer that the files in memory do not make, in front
// of them: a file that is the disk in a drive itself, any one call of the
// file layer failing, and a failed open, read or write cut short by Ctrl-C,
// after which the Ctrl-C waits as an ESC key, as it does on the console.
#ifndef VARNOK_FUZZ_FAULT_FILES_H
#define VARNOK_FUZZ_FAULT_FILES_H

#include "unit/fakes.h"
#include <map>
#include <string>

class TFaultFiles final : public TFiles {
public:
  TFaultFiles(TMemFiles& files, TFakeKeyboard& keyboard, const TFakeBios& bios)
      : files(files), keyboard(keyboard), bios(bios) {}

  TOpenResult OpenRead(const char* name, TFileHandle& file) override;
  TOpenResult CreateNew(const char* name, TFileHandle& file) override;
  TOpenResult CreateOrEmpty(const char* name, TFileHandle& file) override;
  TOpenResult OpenUpdate(const char* name, TFileHandle& file) override;
  unsigned Read(TFileHandle file, PByte buffer, unsigned length) override;
  bool Write(TFileHandle file, PCByte buffer, unsigned length) override;
  bool Seek(TFileHandle file, uint32_t offset) override;
  bool Size(TFileHandle file, uint32_t& size) override;
  bool Flush(TFileHandle file) override;
  bool Close(TFileHandle file) override;
  bool Rename(const char* from, const char* to) override;
  const char* LastError() override;
  const char* DiskOf(TFileHandle file, int drive) override;
  bool Interrupted() override { return interrupted; }

  void Reset(); // no fault, no call counted

  // The file that is the disk in each drive itself (0 = A:, 1 = B:), by
  // name; empty: none is.
  std::string disk[DRIVE_COUNT];
  long failCall = -1;        // the call of the file layer (from 0) that fails
  bool ctrlC = false;        // a failed open, read or write was cut short by Ctrl-C
  long calls = 0;            // calls of the file layer so far
  int refusals = 0;          // opens refused, and DiskOf answers given, for the disk itself
  size_t callsAtRefusal = 0; // BIOS calls made before the first refusal
  int interruptions = 0;     // failed calls reported as cut short

private:
  bool Fails() { return calls++ == failCall; }
  TOpenResult Opened(TOpenResult result, const char* name, TFileHandle file, bool injected);
  typedef TOpenResult (TMemFiles::*TMemOpen)(const char* name, TFileHandle& file);
  TOpenResult OpenForChange(TMemOpen open, const char* name, TFileHandle& file);
  int DriveOf(const char* name) const;
  void Told();
  TOpenResult Refuse(int drive);
  void Cut(bool failed);

  TMemFiles& files;
  TFakeKeyboard& keyboard;
  const TFakeBios& bios;
  std::map<TFileHandle, std::string> names; // of the open files, for DiskOf
  const char* refusal = nullptr;            // the reason of the last open, when refused
  bool interrupted = false;
};

#endif
