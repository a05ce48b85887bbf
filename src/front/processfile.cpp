// SPDX-License-Identifier: MIT
#include "core/msg.h"
#include "diskops/diskops.h"
#include "diskops/rescue.h"
#include "front/front.h"
#include "front/settings.h"
#include "platform/bios.h"
#include "platform/keyboard.h"

namespace {

// Waits for Enter, Space or ESC, echoing the code of every key.
byte WaitForNextDisk() {
  ErrLine("--- Press <SPACE> or <ENTER> for proceeding, or <ESC> for aborting ---");
  byte ch;
  do {
    ch = ReadKey();
    TMsg(OUT_STREAM).Num(static_cast<signed char>(ch)).Nl();
    if (ch == 0)
      ReadKey(); // second code of an extended key, not echoed
    if (ch == KEY_LF || ch == KEY_SPACE)
      ch = KEY_ENTER;
  } while (ch != KEY_ENTER && ch != KEY_ESC);
  DisksMayHaveChanged(); // the next disk may be in the drive now
  return ch;
}

} // namespace

bool ProcessFile(TDiskJob& job, const char* filename, bool WaitForKey) {
  byte ch = 0;
  if (WaitForKey)
    ch = WaitForNextDisk();
  if (bVerbose)
    ErrLine(filename);
  if (ch == KEY_ESC) {
    ErrText("Aborting due to user intervention!\n");
    return false;
  }
  if (ConOutputLost())
    return false; // the echo of the keys did not reach standard output
  // An image file with neither -r nor -w has only a comparison to give.
  TOutcome done = OUTCOME_FAILED;
  if (RescueBuilt && bRead && bRescue)
    done = DoRescue(job, filename);
  else if (bRead)
    done = DoRead(job, filename);
  else if (bWrite)
    done = DoWrite(job, filename);
  if (done == OUTCOME_REFUSED)
    return false; // the refusal stands: comparing the disk with itself proves nothing
  if (!bVerify)
    return done == OUTCOME_DONE;
  bool compared = DoVerify(job, filename) == OUTCOME_DONE;
  // Sectors a rescue left bad fail the disk, whatever the comparison finds
  // in the others.
  if (RescueBuilt && bRescue)
    return compared && done == OUTCOME_DONE;
  return compared;
}
