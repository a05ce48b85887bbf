// SPDX-License-Identifier: MIT
#include "core/msg.h"
#include "diskops/diskops.h"
#include "diskops/findformat.h"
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
  if (!bRead && !bWrite && !bVerify) {
    TMsg(ERR_STREAM).Str(filename).Str(" needs -r, -w or -c").Nl();
    return false;
  }
  if (job.bFindFormat && FindDiskFormat(job) != OUTCOME_DONE)
    return false;
  UseFormat(*job.format);
  TOutcome moved = OUTCOME_DONE;
  if (RescueBuilt && bRead && bRescue)
    moved = DoRescue(job, filename);
  else if (bRead)
    moved = DoRead(job, filename);
  else if (bWrite)
    moved = DoWrite(job, filename);
  // A refusal stands (comparing the disk with itself proves nothing), and
  // after an abort the user wants no more of this disk.
  if (moved == OUTCOME_REFUSED || moved == OUTCOME_ABORTED)
    return false;
  if (!bVerify)
    return moved == OUTCOME_DONE;
  // The comparison reports what is on the disk, but a disk that was not
  // read or written whole fails, whatever it finds (a rescue with sectors
  // left bad, too).
  return DoVerify(job, filename) == OUTCOME_DONE && moved == OUTCOME_DONE;
}
