// SPDX-License-Identifier: MIT
#include "front/front.h"
#include "front/settings.h"
#include "unit/fakes.h"
#include <gtest/gtest.h>

namespace {

TEST(MakeJob, CarriesTheCheckedSettingsAndTheFormatsRow) {
  TFakePlatform fake;
  ResetSettings();
  nDrive = 1;
  nFormat = 720;
  bFormat = bBootSector = bVSN = bRescue = true;
  lVSN = int32_t(0xCAFE1234);
  TDiskJob job{};
  ASSERT_TRUE(MakeJob(job));
  EXPECT_EQ(job.drive, TFloppyDisk::FD1);
  EXPECT_EQ(job.format, FormatOfCode(720));
  EXPECT_TRUE(job.bFormat && job.bBootSector && job.bVSN && job.bRescue);
  EXPECT_EQ(job.lVSN, int32_t(0xCAFE1234));
  EXPECT_EQ(fake.console.err, "");
}

// -f auto: the default format stands in until a disk's own is found.
TEST(MakeJob, AutoFindsEachDisksFormat) {
  TFakePlatform fake;
  ResetSettings();
  nDrive = 0;
  nFormat = FORMAT_AUTO;
  TDiskJob job{};
  ASSERT_TRUE(MakeJob(job));
  EXPECT_TRUE(job.bFindFormat);
  EXPECT_EQ(job.format, FormatOfCode(1440));
  nFormat = 720;
  ASSERT_TRUE(MakeJob(job));
  EXPECT_FALSE(job.bFindFormat);
}

// The disk-only run names its format to the BIOS before the first call.
TEST(VarnokMain, TheDiskOnlyRunTellsTheBiosItsFormat) {
  TFakePlatform fake;
  char name[] = "varnok", f[] = "-f", code[] = "1680", init[] = "-I";
  char* argv[] = {name, f, code, init, nullptr};
  VarnokMain(4, argv);
  EXPECT_EQ(fake.bios.usedFormat, FormatOfCode(1680));
  ASSERT_FALSE(fake.bios.calls.empty());
}

// The option scanner lets no such code through; should one come, no
// operation gets a job without a row.
TEST(MakeJob, FormatCodeOutsideTheTableIsAnInternalError) {
  TFakePlatform fake;
  ResetSettings();
  nDrive = 0;
  nFormat = 1000;
  TDiskJob job{};
  EXPECT_FALSE(MakeJob(job));
  EXPECT_EQ(fake.console.err, "Internal error: no format 1000\n");
  EXPECT_TRUE(fake.bios.calls.empty());
}

} // namespace
