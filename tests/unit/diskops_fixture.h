// SPDX-License-Identifier: MIT
// A fixture for the disk operations: every platform service faked (the BIOS
// is the INT 13h dispatcher over a disk in memory), the run settings at a
// 1.44 MB disk in drive A:, and checks that every operation gives back what
// it took.
#ifndef VARNOK_TESTS_UNIT_DISKOPS_FIXTURE_H
#define VARNOK_TESTS_UNIT_DISKOPS_FIXTURE_H

#include "diskops/bootblock.h"
#include "diskops/diskops.h"
#include "diskops/rescue.h"
#include "front/front.h"
#include "front/settings.h"
#include "unit/fakes.h"
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

class DiskOpsTest : public ::testing::Test {
protected:
  void SetUp() override {
    memcpy(savedBootBlock, BootBlock, sizeof(BootBlock));
    ResetSettings();
    nDrive = 0;
    nFormat = 1440;
    fake = std::make_unique<TFakePlatform>();
    fake->bios.disk = PatternImage(80, 18);
  }
  void TearDown() override {
    EXPECT_EQ(fake->heap.outstanding, 0) << "a buffer was not given back";
    EXPECT_EQ(fake->files.openHandles, 0) << "a file was left open";
    fake.reset();
    memcpy(BootBlock, savedBootBlock, sizeof(BootBlock));
  }

  void UseDisk(int tracks, int sectors, std::vector<byte> content, int heads = 2) {
    fake->bios.tracks = tracks;
    fake->bios.sectors = sectors;
    fake->bios.heads = heads;
    fake->bios.disk = std::move(content);
  }

  // Fails the read of one track side of the walk with `status`.
  static std::function<uint8_t(const TRegs&, size_t)> FailRead(int track, int side,
                                                               uint8_t status) {
    return [=](const TRegs& r, size_t) {
      return uint8_t(r.ah == FN_READ && r.al > 1 && r.ch == track && r.dh == side ? status : 0);
    };
  }

  const TBiosCall& LastRead() const {
    for (size_t i = fake->bios.calls.size(); i-- > 0;)
      if (fake->bios.calls[i].ah == FN_READ)
        return fake->bios.calls[i];
    static TBiosCall none{};
    return none;
  }

  // The job of the run settings as the test has set them, made afresh for
  // each operation; `job` keeps the last one.
  TDiskJob& Job() {
    EXPECT_TRUE(MakeJob(job));
    return job;
  }
  bool DoRead(const char* name) { return ::DoRead(Job(), name) == OUTCOME_DONE; }
  bool DoWrite(const char* name) { return ::DoWrite(Job(), name) == OUTCOME_DONE; }
  bool DoVerify(const char* name) { return ::DoVerify(Job(), name) == OUTCOME_DONE; }
  bool DoFormat(bool ReallyFormat) { return ::DoFormat(Job(), ReallyFormat) == OUTCOME_DONE; }
  bool DoInit() { return ::DoInit(Job()) == OUTCOME_DONE; }
  bool DoRescue(const char* name) { return ::DoRescue(Job(), name) == OUTCOME_DONE; }

  std::unique_ptr<TFakePlatform> fake;
  byte savedBootBlock[512];
  TDiskJob job{};
};

#endif
