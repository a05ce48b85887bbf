// SPDX-License-Identifier: MIT
#include "diskops/walk.h"
#include "core/msg.h"
#include "platform/keyboard.h"

bool AbortPoll() {
  if (!KeyWaiting())
    return false;
  byte key = ReadKey();
  if (key == 0) {
    ReadKey(); // second code of an extended key
    return false;
  }
  if (key != KEY_ESC)
    return false;
  ErrLine("Aborting due to user intervention");
  return true;
}

TWalkEnd WalkDisk(TActivity activity, TWalkOrder order, const TFormatRow& format,
                  TStepFunction step, void* context) {
  const unsigned total = DiskSides(format);
  TWalkEnd end = WALK_DONE;
  for (unsigned done = 0; done < total && end == WALK_DONE; done++) {
    unsigned at = order == WALK_FORWARD ? done : total - 1 - done;
    int track = int(at / unsigned(format.sides));
    int side = int(at % unsigned(format.sides));
    ConProgress(activity, track, side, done, total);
    TStep result = step(context, track, side);
    if (result == STEP_STOP) {
      end = WALK_STOPPED;
      break;
    }
    if (result == STEP_FAIL)
      end = WALK_FAILED;
    if (AbortPoll())
      end = WALK_STOPPED; // also after a failure: the user wants no more of this disk
    // A report on standard output that cannot be written: the console has
    // said so, and the rest of the walk would be for nobody.
    if (ConOutputLost())
      end = WALK_FAILED;
  }
  ConProgressEnd();
  return end;
}

TStep RetryOnceStep(void* retry, int track, int side) {
  TRetryOnce& r = *static_cast<TRetryOnce*>(retry);
  TStep result = r.step(r.context, track, side);
  if (result != STEP_FAIL || r.used)
    return result;
  r.used = true;
  r.disk->Init();
  r.disk->SetMedia(r.format->tracks, r.format->sectors);
  r.again = true;
  result = r.step(r.context, track, side);
  r.again = false;
  return result;
}
