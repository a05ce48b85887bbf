// SPDX-License-Identifier: MIT
// A fixture for the disk operations: every platform service faked (the BIOS
// is the INT 13h dispatcher over a disk in memory), the run settings at a
// 1.44 MB disk in drive A:, and checks that every operation gives back what
// it took.
#ifndef VARNOK_TESTS_UNIT_DISKOPS_FIXTURE_H
#define VARNOK_TESTS_UNIT_DISKOPS_FIXTURE_H

#include "core/settings.h"
#include "diskops/bootblock.h"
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

  void UseDisk(int tracks, int sectors, std::vector<byte> content) {
    fake->bios.tracks = tracks;
    fake->bios.sectors = sectors;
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

  std::unique_ptr<TFakePlatform> fake;
  byte savedBootBlock[512];
};

#endif
