// SPDX-License-Identifier: MIT
// Fakes of the platform services, for tests of the core in one process.
#ifndef VARNOK_TESTS_UNIT_FAKES_H
#define VARNOK_TESTS_UNIT_FAKES_H

#include "platform/linux/int13/bios_linux.h"
#include "platform/platform.h"
#include "unit/mem_disk.h"
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

// One INT 13h call as the fake BIOS saw it.
struct TBiosCall {
  uint8_t ah, al, ch, cl, dh, dl;
  std::vector<byte> entries; // the address fields of a format call
};

// The BIOS of the program, the INT 13h dispatcher, with a disk in memory in
// drive A: (`heads` sides, `tracks` x `sectors` of 512 bytes) and drive B:
// empty.
// In front of the dispatcher every call is recorded, and `fault` may fail
// it: it returns the status byte, or 0 to let the call go on to the
// dispatcher.
class TFakeBios final : public TBios {
private:
  TMemDisk* const medium; // owned by the dispatcher once it has bound drive A:
  bool bound = false;

public:
  TFakeBios(int tracks = 80, int sectors = 18);
  ~TFakeBios();
  TFakeBios(const TFakeBios&) = delete;
  TFakeBios& operator=(const TFakeBios&) = delete;
  void Int13(TRegs& regs) override;
  void DisksMayHaveChanged() override { dispatcher.DisksMayHaveChanged(); }
  // The format last named for the disks that follow.
  void UseFormat(const TFormatRow& format) override { usedFormat = &format; }
  const TFormatRow* usedFormat = nullptr;
  // A PC BIOS cannot tell the layout: `layoutKnown` false answers as one.
  bool DiskLayout(uint8_t drive, TDiskLayout& layout) override {
    if (layoutKnown && layoutSays != nullptr) {
      layout = {uint16_t(layoutSays->tracks), uint8_t(layoutSays->sides),
                uint8_t(layoutSays->sectors), true};
      return true;
    }
    return layoutKnown && dispatcher.DiskLayout(drive, layout);
  }
  bool layoutKnown = true;
  // The layout a drive that finds it by the start of track 0 alone tells:
  // none, the disk's own.
  const TFormatRow* layoutSays = nullptr;
  // The formats drive A: lists, as a USB floppy drive does; none: it tells
  // nothing, as a PC BIOS.
  std::vector<int> listedFormats;
  bool DriveFormats(uint8_t drive, TFormatList& list) override {
    list.count = 0;
    for (int code : listedFormats)
      list.row[list.count++] = FormatOfCode(code);
    return drive == 0 && !listedFormats.empty();
  }
  // What INT 13h 08h answers in BL for drive A:, and whether a read that
  // answers 10h has handed over the sector's bytes (a `fault` that answers
  // 10h puts them into the buffer).
  uint8_t DriveType(uint8_t drive) override { return drive == 0 ? driveType : 0; }
  uint8_t driveType = 0;
  bool CrcDataHandedOver(uint8_t) override { return crcDataHandedOver; }
  bool crcDataHandedOver = false;
  // Reads of drive A: go by the sector's number through the whole disk, as
  // DOSBox's BIOS serves them: a sector past the end of a track is one of
  // the next track side, and only the end of the disk fails.
  bool readsPastTheTrack = false;

  // The disk in drive A:, as TMemDisk has it.
  std::vector<byte>& disk;
  int &tracks, &sectors, &heads;
  bool& writeProtected;
  bool& formatFills;
  std::vector<TBiosCall> calls;
  std::function<uint8_t(const TRegs&, size_t callIndex)> fault;

  size_t Offset(int track, int head, int sector) const {
    return medium->Offset(track, head, sector);
  }
  size_t Count(uint8_t ah) const;

  // Drive A: as a new TFakeBios(tracks, sectors) has it once `disk` is
  // `image`: no calls recorded, no fault, no media type set, the switches
  // off. For a caller that sets the disk through Restore alone, the bytes
  // are copied only when they may differ from `image`: another image than
  // last time, or a write or format since.
  void Restore(const std::vector<byte>& image, int tracks, int sectors);

private:
  static TDriveBackend* Bind(int drive, void* context);
  const std::vector<byte>* restored = nullptr; // the image of the last Restore
  TLinuxBios dispatcher;
};

// Keys come from `keys`. KeyWaiting answers true only from poll number
// `firstWaitingPoll` on (counting from 0), and only while keys remain.
class TFakeKeyboard final : public TKeyboard {
public:
  bool KeyWaiting() override;
  byte ReadKey() override;
  void Reset(); // as new
  std::deque<byte> keys;
  size_t firstWaitingPoll = 0;
  size_t polls = 0;
  size_t reads = 0;
};

class TFakeConsole final : public TConsole {
public:
  void Write(TStream stream, const char* text, unsigned length) override;
  void Progress(TActivity, int, int, unsigned, unsigned) override { progress++; }
  void ProgressEnd() override { progressEnds++; }
  bool OutputLost() override { return outputLost; }
  TTerminal Terminal() override { return terminal; }
  TTerminal terminal = TERMINAL_NONE;
  void Reset(); // as new, keeping the storage of the texts
  std::string out, err;
  bool outputLost = false;
  int progress = 0, progressEnds = 0;
};

// Files in memory, with faults on demand.
class TMemFiles final : public TFiles {
public:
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
  // Removes nothing, as a system without the service, unless `removes`.
  bool Remove(const char* name) override;
  bool removes = false;
  const char* LastError() override { return "Fake failure"; }
  const char* DiskOf(TFileHandle, int) override { return nullptr; }
  bool Interrupted() override { return false; }
  bool DosConventions() override { return dosConventions; }
  // As new, but for `files`: no file open, the switches off, the counters
  // at 0.
  void Reset();
  // Removes the files, keeping the storage of their bytes for the files
  // created next: a caller that starts over often saves allocating them.
  void RemoveAll();

  std::map<std::string, std::vector<byte>> files;
  bool failCreate = false; // creating fails for a reason other than "exists"
  long readFailsAt = -1;   // a read reaching this offset delivers only up to it
  long writeFailsAt = -1;  // a write reaching this offset takes only up to it
  bool failRename = false;
  bool failClose = false;      // every close reports a failure (the file is closed all the same)
  bool dosConventions = false; // 8.3 names beside an image, CR LF text
  int openHandles = 0;
  int flushes = 0, renames = 0;
  // Creates, writes and renames so far: a caller that reuses `files` needs
  // to look at them again only when this is not 0.
  long changes = 0;

private:
  struct TOpen {
    std::string name;
    size_t pos;
  };
  std::map<int, TOpen> open;
  int nextHandle = 3;
  std::vector<std::vector<byte>> spare; // storage for the next files, from RemoveAll
  TFileHandle Add(const std::string& name);
  void Make(const std::string& name); // a new empty file
};

// The heap, with the allocation of number `failAt` (counting from 0) failing.
class TFakeHeap final : public THeap {
public:
  PByte Alloc(unsigned size) override;
  void Free(PByte block) override;
  void Reset(); // as new
  long failAt = -1;
  long allocations = 0;
  long outstanding = 0;
};

// All fakes, installed for the lifetime of the object.
struct TFakePlatform {
  TFakePlatform();
  ~TFakePlatform();
  TFakeBios bios;
  TFakeKeyboard keyboard;
  TFakeConsole console;
  TMemFiles files;
  TFakeHeap heap;
  TPlatform previous;
};

// A disk image with a pattern that makes every sector different.
std::vector<byte> PatternImage(int tracks, int sectors, byte seed = 0, int heads = 2);

#endif
