// SPDX-License-Identifier: MIT
// The dispatcher of the INT 13h stand-in, on a backend that records what it
// is asked: what a BIOS refuses never reaches a backend, and what passes
// arrives decoded and cut to the track.
#include "platform/linux/int13/bios_linux.h"
#include "platform/linux/int13/drive_backend.h"
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// A 1.44 MB disk that answers every primitive with `status` and logs it.
class TRecordingBackend final : public TDriveBackend {
public:
  explicit TRecordingBackend(std::vector<std::string>& aLog) : log(aLog) {}

  uint8_t Reset() override { return Log("reset"); }
  uint8_t Geometry(TGeometry& g) override {
    g = geometry;
    return Log("geometry");
  }
  uint8_t FormatGeometry(unsigned sectors, TGeometry& g) override {
    g = formatGeometry;
    return Log("format geometry for " + std::to_string(sectors));
  }
  uint8_t ReadRun(const TRun& run, PByte) override { return Log("read " + Text(run)); }
  uint8_t WriteRun(const TRun& run, PCByte) override { return Log("write " + Text(run)); }
  uint8_t FormatSide(const TGeometry& g, uint8_t track, uint8_t head) override {
    return Log("format " + std::to_string(track) + "/" + std::to_string(head) + " of " +
               std::to_string(g.tracks) + "x" + std::to_string(g.heads) + "x" +
               std::to_string(g.sectors));
  }
  uint8_t SetGeometry(const TFormatRow& format) override {
    return Log("set " + std::to_string(format.code));
  }

  TGeometry geometry = {80, 2, 18}, formatGeometry = {80, 2, 18};
  uint8_t status = ST_OK;

private:
  static std::string Text(const TRun& r) {
    return std::to_string(r.track) + "/" + std::to_string(r.head) + "/" + std::to_string(r.sector) +
           "+" + std::to_string(r.count);
  }
  uint8_t Log(const std::string& what) {
    log.push_back(what);
    return status;
  }
  std::vector<std::string>& log;
};

struct TBound {
  std::vector<std::string> log;
  TRecordingBackend* drive[DRIVE_COUNT] = {};
};

TDriveBackend* Bind(int drive, void* context) {
  TBound& bound = *static_cast<TBound*>(context);
  return bound.drive[drive] = new TRecordingBackend(bound.log);
}

typedef std::vector<byte> TBytes;

// The address fields of a whole track side, sectors 1..count in order.
TBytes Fields(uint8_t track, uint8_t head, uint8_t count) {
  TBytes fields;
  for (uint8_t s = 1; s <= count; s++)
    fields.insert(fields.end(), {track, head, s, SIZE_512});
  return fields;
}

struct TCall {
  uint8_t ah, al, ch, cl, dh, dl;
};

uint8_t Call(TLinuxBios& bios, const TCall& c, PByte buffer) {
  TRegs regs = {c.ah, c.al, c.ch, c.cl, c.dh, c.dl, buffer, false};
  bios.Int13(regs);
  EXPECT_EQ(regs.carry, regs.ah != ST_OK);
  return regs.ah;
}

TEST(Dispatcher, WhatABiosRefusesReachesNoBackend) {
  struct TCase {
    const char* name;
    TCall call;
    bool buffer;
    uint8_t status;
    std::vector<std::string> asked; // of the backend: no more than its geometry
  } cases[] = {
      {"read of 0 sectors", {FN_READ, 0, 0, 1, 0, 0}, true, ST_BAD_COMMAND, {}},
      {"write of 0 sectors", {FN_WRITE, 0, 0, 1, 0, 0}, true, ST_BAD_COMMAND, {}},
      {"format of 0 sectors", {FN_FORMAT, 0, 0, 0, 0, 0}, true, ST_BAD_COMMAND, {}},
      {"read without a buffer", {FN_READ, 1, 0, 1, 0, 0}, false, ST_BAD_COMMAND, {}},
      {"format without fields", {FN_FORMAT, 18, 0, 0, 0, 0}, false, ST_BAD_COMMAND, {}},
      {"read of sector 0", {FN_READ, 1, 0, 0, 0, 0}, true, ST_SECTOR_NOT_FOUND, {}},
      {"write of sector 0", {FN_WRITE, 1, 0, 0, 0, 0}, true, ST_SECTOR_NOT_FOUND, {}},
      {"read on head 2", {FN_READ, 1, 0, 1, 2, 0}, true, ST_SECTOR_NOT_FOUND, {}},
      {"read on drive 2", {FN_READ, 1, 0, 1, 0, 2}, true, ST_BAD_COMMAND, {}},
      {"reset of the first hard disk", {FN_RESET, 0, 0, 0, 0, 0x80}, false, ST_BAD_COMMAND, {}},
      {"status of last operation", {0x01, 0, 0, 0, 0, 0}, false, ST_BAD_COMMAND, {}},
      {"verify sectors", {0x04, 1, 0, 1, 0, 0}, true, ST_BAD_COMMAND, {}},
      {"get drive parameters", {0x08, 0, 0, 0, 0, 0}, true, ST_BAD_COMMAND, {}},
      {"media type of no format", {FN_SET_MEDIA, 0, 79, 17, 0, 0}, false, ST_BAD_COMMAND, {}},
      {"media type of 1024 tracks",
       {FN_SET_MEDIA, 0, 0xFF, 0xC0 | 18, 0, 0},
       false,
       ST_BAD_COMMAND,
       {}},
      // Against the geometry of the disk: asked for, and nothing else.
      {"read of track 80", {FN_READ, 1, 80, 1, 0, 0}, true, ST_SECTOR_NOT_FOUND, {"geometry"}},
      {"read of track 256",
       {FN_READ, 1, 0, 0x40 | 1, 0, 0},
       true,
       ST_SECTOR_NOT_FOUND,
       {"geometry"}},
      {"read from sector 19", {FN_READ, 1, 0, 19, 0, 0}, true, ST_SECTOR_NOT_FOUND, {"geometry"}},
      {"format of 17 sectors",
       {FN_FORMAT, 17, 0, 0, 0, 0},
       true,
       ST_BAD_COMMAND,
       {"format geometry for 17"}},
      {"format of 19 sectors",
       {FN_FORMAT, 19, 0, 0, 0, 0},
       true,
       ST_BAD_COMMAND,
       {"format geometry for 19"}},
      {"format of track 80",
       {FN_FORMAT, 18, 80, 0, 0, 0},
       true,
       ST_SECTOR_NOT_FOUND,
       {"format geometry for 18"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TBound bound;
    TLinuxBios bios(Bind, &bound);
    TBytes buffer = c.call.ah == FN_FORMAT ? Fields(c.call.ch, c.call.dh, 18) : TBytes(512 * 19);
    EXPECT_EQ(Call(bios, c.call, c.buffer ? buffer.data() : nullptr), c.status);
    EXPECT_EQ(bound.log, c.asked);
  }
}

TEST(Dispatcher, AddressFieldsThatDoNotFitTheCallAreRefused) {
  struct TCase {
    const char* name;
    size_t field; // of 18
    int part;     // 0 cylinder, 1 head, 2 sector, 3 size code
    byte value;
  } cases[] = {
      {"cylinder other than CH", 0, 0, 4},
      {"head other than DH", 17, 1, 0},
      {"1024-byte sectors", 5, 3, SIZE_1024},
      {"sector 0", 3, 2, 0},
      {"sector 19", 3, 2, 19},
      {"sector 7 twice", 8, 2, 7},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TBound bound;
    TLinuxBios bios(Bind, &bound);
    TBytes fields = Fields(3, 1, 18);
    fields[c.field * 4 + size_t(c.part)] = c.value;
    EXPECT_EQ(Call(bios, {FN_FORMAT, 18, 3, 0, 1, 0}, fields.data()), ST_BAD_COMMAND);
    EXPECT_EQ(bound.log, std::vector<std::string>{"format geometry for 18"});
  }
}

// The real-drive backend used to read AL address fields before it held AL
// against the track: a count past the caller's table read beyond it. Under
// AddressSanitizer a read past this exactly sized table fails the test.
TEST(Dispatcher, AFormatCountPastTheTableIsRefusedBeforeAFieldIsRead) {
  const TBytes proper = Fields(0, 0, 18);
  std::unique_ptr<byte[]> table(new byte[proper.size()]);
  std::copy(proper.begin(), proper.end(), table.get());
  for (uint8_t count : {19, 36, 255}) {
    TBound bound;
    TLinuxBios bios(Bind, &bound);
    EXPECT_EQ(Call(bios, {FN_FORMAT, count, 0, 0, 0, 0}, table.get()), ST_BAD_COMMAND) << count;
    EXPECT_EQ(bound.log.size(), 1u) << "no format of a track side";
  }
}

TEST(Dispatcher, WhatPassesReachesTheBackendDecoded) {
  struct TCase {
    const char* name;
    TCall call;
    uint8_t status;
    std::vector<std::string> asked;
  } cases[] = {
      {"reset", {FN_RESET, 0, 0, 0, 0, 1}, ST_OK, {"reset"}},
      {"a whole track side", {FN_READ, 18, 79, 1, 1, 0}, ST_OK, {"geometry", "read 79/1/1+18"}},
      {"the rest of a side", {FN_WRITE, 17, 0, 2, 0, 0}, ST_OK, {"geometry", "write 0/0/2+17"}},
      // Past the last sector: what lies on the track is moved, then 04h.
      {"a run past the track",
       {FN_READ, 5, 3, 17, 0, 0},
       ST_SECTOR_NOT_FOUND,
       {"geometry", "read 3/0/17+2"}},
      {"a write past the track",
       {FN_WRITE, 36, 3, 1, 1, 0},
       ST_SECTOR_NOT_FOUND,
       {"geometry", "write 3/1/1+18"}},
      {"a format",
       {FN_FORMAT, 18, 5, 0, 1, 1},
       ST_OK,
       {"format geometry for 18", "format 5/1 of 80x2x18"}},
      {"set media type 1.44 MB", {FN_SET_MEDIA, 0, 79, 18, 0, 0}, ST_OK, {"set 1440"}},
      {"set media type 360 KB", {FN_SET_MEDIA, 0, 39, 9, 0, 1}, ST_OK, {"set 360"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TBound bound;
    TLinuxBios bios(Bind, &bound);
    TBytes buffer = c.call.ah == FN_FORMAT ? Fields(c.call.ch, c.call.dh, 18) : TBytes(512 * 36);
    EXPECT_EQ(Call(bios, c.call, buffer.data()), c.status);
    EXPECT_EQ(bound.log, c.asked);
    EXPECT_NE(bound.drive[c.call.dl], nullptr) << "bound drive " << int(c.call.dl);
  }
}

// The geometry to format need not be the one to read: a media type set for
// another format, or a blank disk.
TEST(Dispatcher, AFormatIsCheckedAgainstAndGivenTheGeometryToFormat) {
  TBound bound;
  TLinuxBios bios(Bind, &bound);
  ASSERT_EQ(Call(bios, {FN_RESET, 0, 0, 0, 0, 0}, nullptr), ST_OK);
  bound.drive[0]->formatGeometry = {40, 2, 9};
  TBytes fields = Fields(39, 1, 9);
  EXPECT_EQ(Call(bios, {FN_FORMAT, 9, 39, 0, 1, 0}, fields.data()), ST_OK);
  EXPECT_EQ(bound.log.back(), "format 39/1 of 40x2x9");
  fields = Fields(40, 0, 9);
  EXPECT_EQ(Call(bios, {FN_FORMAT, 9, 40, 0, 0, 0}, fields.data()), ST_SECTOR_NOT_FOUND);
  fields = Fields(0, 0, 18);
  EXPECT_EQ(Call(bios, {FN_FORMAT, 18, 0, 0, 0, 0}, fields.data()), ST_BAD_COMMAND);
  EXPECT_EQ(bound.log.back(), "format geometry for 18");
}

TEST(Dispatcher, TheBackendsStatusIsTheAnswer) {
  TBound bound;
  TLinuxBios bios(Bind, &bound);
  TBytes buffer(512 * 18);
  ASSERT_EQ(Call(bios, {FN_RESET, 0, 0, 0, 0, 0}, nullptr), ST_OK);
  bound.drive[0]->status = ST_TIMEOUT;
  EXPECT_EQ(Call(bios, {FN_READ, 18, 0, 1, 0, 0}, buffer.data()), ST_TIMEOUT);
  EXPECT_EQ(bound.log.back(), "geometry") << "no read on a drive that is not ready";
  bound.drive[0]->status = 0x5A; // no name, passed on as it comes
  EXPECT_EQ(Call(bios, {FN_RESET, 0, 0, 0, 0, 0}, nullptr), 0x5A);
}

TEST(Dispatcher, DiskChangesReachEveryBoundDrive) {
  struct TCounting final : TDriveBackend {
    explicit TCounting(int& aChanges) : changes(aChanges) {}
    uint8_t Reset() override { return ST_OK; }
    uint8_t Geometry(TGeometry&) override { return ST_TIMEOUT; }
    uint8_t ReadRun(const TRun&, PByte) override { return ST_TIMEOUT; }
    uint8_t WriteRun(const TRun&, PCByte) override { return ST_TIMEOUT; }
    uint8_t FormatSide(const TGeometry&, uint8_t, uint8_t) override { return ST_TIMEOUT; }
    uint8_t SetGeometry(const TFormatRow&) override { return ST_TIMEOUT; }
    void DiskMayHaveChanged() override { changes++; }
    int& changes;
  };
  int changes = 0;
  TLinuxBios bios(
      [](int, void* c) -> TDriveBackend* { return new TCounting(*static_cast<int*>(c)); },
      &changes);
  bios.DisksMayHaveChanged(); // nothing bound yet
  TRegs regs = {FN_RESET, 0, 0, 0, 0, 0, nullptr, false};
  bios.Int13(regs);
  regs.dl = 1;
  bios.Int13(regs);
  bios.DisksMayHaveChanged();
  EXPECT_EQ(changes, 2);
}

// The run's format reaches the drives bound before it is told and those
// bound after, each once, and the latest format wins.
TEST(Dispatcher, TheRunsFormatReachesEveryDriveWhenEverBound) {
  struct TTold final : TDriveBackend {
    explicit TTold(std::vector<const TFormatRow*>& aTold) : told(aTold) {}
    uint8_t Reset() override { return ST_OK; }
    uint8_t Geometry(TGeometry&) override { return ST_TIMEOUT; }
    uint8_t ReadRun(const TRun&, PByte) override { return ST_TIMEOUT; }
    uint8_t WriteRun(const TRun&, PCByte) override { return ST_TIMEOUT; }
    uint8_t FormatSide(const TGeometry&, uint8_t, uint8_t) override { return ST_TIMEOUT; }
    uint8_t SetGeometry(const TFormatRow&) override { return ST_TIMEOUT; }
    void UseFormat(const TFormatRow& format) override { told.push_back(&format); }
    std::vector<const TFormatRow*>& told;
  };
  std::vector<const TFormatRow*> told;
  TLinuxBios bios(
      [](int, void* c) -> TDriveBackend* {
        return new TTold(*static_cast<std::vector<const TFormatRow*>*>(c));
      },
      &told);
  TRegs regs = {FN_RESET, 0, 0, 0, 0, 0, nullptr, false};
  bios.Int13(regs); // drive A: bound before the format is known
  EXPECT_TRUE(told.empty());
  const TFormatRow* dmf = FormatOfCode(1680);
  const TFormatRow* f720 = FormatOfCode(720);
  bios.UseFormat(*dmf);
  regs.dl = 1;
  bios.Int13(regs); // drive B: bound after
  bios.Int13(regs);
  bios.UseFormat(*f720);
  EXPECT_EQ(told, (std::vector<const TFormatRow*>{dmf, dmf, f720, f720}));
}

} // namespace
