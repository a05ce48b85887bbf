// SPDX-License-Identifier: MIT
#include "core/msg.h"
#include "diskops/diskops.h"
#include "diskops/findformat.h"
#include "diskops/image.h"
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
  return ProcessImage(job, filename) == OUTCOME_DONE;
}

bool WaitForKeyBetweenDisks() {
  return WaitForNextDisk() != KEY_ESC;
}

TOutcome ProcessImage(TDiskJob& job, const char* filename) {
  if (ConOutputLost())
    return OUTCOME_FAILED; // the echo of the keys did not reach standard output
  if (!bRead && !bWrite && !bVerify) {
    TMsg(ERR_STREAM).Str(filename).Str(" needs -r, -w or -c").Nl();
    return OUTCOME_FAILED;
  }
  // Taken for a raw image, an IMD file would be written onto the disk as it
  // stands.
  if (!ImdBuilt && ImdName(filename)) {
    TMsg(ERR_STREAM).Str(filename).Str(": IMD").Str(" is not available in this program").Nl();
    return OUTCOME_REFUSED;
  }
  if (job.bFindFormat) {
    const TOutcome found = FindDiskFormat(job);
    if (found != OUTCOME_DONE)
      return found;
  }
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
    return moved;
  if (!bVerify)
    return moved;
  // The comparison reports what is on the disk, but a disk that was not
  // read or written whole fails, whatever it finds (a rescue with sectors
  // left bad, too).
  const TOutcome compared = DoVerify(job, filename);
  if (compared == OUTCOME_ABORTED)
    return compared;
  return compared == OUTCOME_DONE && moved == OUTCOME_DONE ? OUTCOME_DONE : OUTCOME_FAILED;
}
