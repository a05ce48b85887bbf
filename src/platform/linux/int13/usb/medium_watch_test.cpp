// SPDX-License-Identifier: MIT
#include "platform/linux/int13/usb/medium_watch.h"
#include <cerrno>
#include <gtest/gtest.h>

using namespace ufi;

TEST(UfiMediumWatch, TestUnitReadyTellsAnEmptyDriveAndADiskPutIn) {
  struct TCase {
    const char* what;
    TSgResult ready;
    bool tells, present, changeSeen;
  } cases[] = {
      {"good status", {0, {0, 0, 0}, 0}, true, true, false},
      {"medium not present", {0, {0x02, 0x3A, 0x00}, 0}, true, false, true},
      {"tray open", {0, {0x02, 0x3A, 0x02}, 0}, true, false, true},
      {"medium changed", {0, {0x06, 0x28, 0x00}, 0}, true, true, true},
      {"becoming ready", {0, {0x02, 0x04, 0x01}, 0}, false, false, false},
      {"reset by the bus: no word on the medium", {0, {0x06, 0x29, 0x00}, 0}, false, false, false},
      {"transport failed", {EIO, {0, 0, 0}, 0}, false, false, false},
  };
  for (const TCase& c : cases) {
    TLook look = {false, false};
    EXPECT_EQ(LookOfReady(c.ready, look), c.tells) << c.what;
    if (c.tells) {
      EXPECT_EQ(look.present, c.present) << c.what;
      EXPECT_EQ(look.changeSeen, c.changeSeen) << c.what;
    }
  }
}

// The sequence a drive answers with: empty, the unit attention once, then
// good status; and a swap between two looks, told by the unit attention
// alone.
TEST(UfiMediumWatch, TheWatchKeepsTheChangeOnceTheDriveIsReadyAgain) {
  const TLook good = {true, false}, empty = {false, true}, attention = {true, true};
  TDiskWatch watch;
  watch.Begin(good);
  EXPECT_EQ(watch.Next(good), SENSE_SAME);
  EXPECT_EQ(watch.Next(empty), SENSE_EMPTY);
  EXPECT_EQ(watch.Next(attention), SENSE_CHANGED);
  EXPECT_EQ(watch.Next(good), SENSE_CHANGED);
  watch.Begin(good);
  EXPECT_EQ(watch.Next(attention), SENSE_CHANGED);
  EXPECT_EQ(watch.Next(good), SENSE_CHANGED);
}
