// SPDX-License-Identifier: MIT
#include "platform/linux/int13/floppy/change_line.h"
#include <gtest/gtest.h>
#include <linux/fd.h>
#include <vector>

using namespace fdev;

namespace {

const unsigned long W = FD_DISK_WRITABLE, CHANGED = FD_DISK_CHANGED, NEW = FD_DISK_NEWCHANGE,
                    VERIFY = FD_VERIFY;

// One look as the driver answers it: the state before the plain poll, after
// it, and after the reset and the second poll when the first did not tell.
struct TAnswer {
  TDriveState before, plain, afterReset;
};

TLook LookOf(const TAnswer& a) {
  bool lineActive = false;
  if (PlainPollTells(a.before, a.plain, lineActive))
    return TLook{true, false};
  return LookAfterReset(a.afterReset, lineActive);
}

// States the floppy driver of the guest kernel left on QEMU's controller.
const TAnswer Quiet = {{W, 79}, {W, 79}, {}}; // the disk read stays in
const TAnswer Pulled = {{W, 79}, {W | NEW, 79}, {W | CHANGED | VERIFY, 1}}; // taken out
const TAnswer StillEmpty = {{CHANGED | NEW, 1}, {CHANGED | NEW, 1}, {W | CHANGED | VERIFY, 1}};
const TAnswer PutIn = {{CHANGED | NEW, 1}, {W | CHANGED | NEW, 1}, {W | CHANGED, 0}};
const TAnswer PutInProtected = {{CHANGED | NEW, 1}, {CHANGED | NEW, 1}, {CHANGED, 0}};
// Swapped between two looks with the head on track 0: the poll's own seek
// clears the line, so only the step it took tells.
const TAnswer SwappedAtTrack0 = {{W, 0}, {W | CHANGED | VERIFY, 1}, {W | CHANGED, 0}};
const TAnswer QuietAtTrack1 = {{W | CHANGED, 1}, {W | CHANGED, 1}, {}};

} // namespace

TEST(FloppyChangeLine, EachLookReadsPresenceAndTheLineAsTheDriverLeftThem) {
  struct TCase {
    const char* what;
    TAnswer answer;
    bool present, changeSeen;
  } cases[] = {
      {"line quiet: no reset needed", Quiet, true, false},
      {"taken out", Pulled, false, true},
      {"still empty", StillEmpty, false, true},
      {"put in: the line stays active until the reset's steps", PutIn, true, true},
      {"a write-protected disk is no empty drive", PutInProtected, true, true},
      {"swapped at track 0", SwappedAtTrack0, true, true},
      {"head position unknown: the reset decides", {{W, -1}, {W, 0}, {W, 0}}, true, false},
  };
  for (const TCase& c : cases) {
    const TLook look = LookOf(c.answer);
    EXPECT_EQ(look.present, c.present) << c.what;
    EXPECT_EQ(look.changeSeen, c.changeSeen) << c.what;
  }
}

TEST(FloppyChangeLine, TheWatchTellsADiskPutInFromTheOneThatStayed) {
  struct TCase {
    const char* what;
    TAnswer begin;
    std::vector<TAnswer> looks;
    std::vector<TDiskSense> senses;
  } cases[] = {
      {"stays", Quiet, {Quiet, Quiet}, {SENSE_SAME, SENSE_SAME}},
      {"out and in",
       Quiet,
       {Pulled, StillEmpty, PutIn, QuietAtTrack1},
       {SENSE_EMPTY, SENSE_EMPTY, SENSE_CHANGED, SENSE_CHANGED}},
      // The line is cleared by the poll that saw it; the watch keeps it.
      {"swapped between two looks",
       Quiet,
       {SwappedAtTrack0, QuietAtTrack1},
       {SENSE_CHANGED, SENSE_CHANGED}},
      {"an empty drive at the start",
       StillEmpty,
       {StillEmpty, PutInProtected},
       {SENSE_EMPTY, SENSE_CHANGED}},
  };
  for (const TCase& c : cases) {
    TDiskWatch watch;
    watch.Begin(LookOf(c.begin));
    for (size_t i = 0; i < c.looks.size(); i++)
      EXPECT_EQ(watch.Next(LookOf(c.looks[i])), c.senses[i]) << c.what << ", look " << i;
  }
}
