// SPDX-License-Identifier: MIT
// The one walk over the track sides of a disk: the progress line, the abort
// poll after each side and the stop when standard output is lost are here
// and nowhere else. Each operation gives one step for a track side.
#ifndef VARNOK_DISKOPS_WALK_H
#define VARNOK_DISKOPS_WALK_H

#include "core/formats.h"
#include "diskops/job.h"
#include "floppy/fdisk.h"
#include "platform/console.h"

enum TStep {
  STEP_GO_ON, // this side is done
  STEP_FAIL,  // this side failed, and said why
  STEP_STOP   // ESC inside the step: the abort poll has spoken already
};

typedef TStep (*TStepFunction)(void* context, int track, int side);

enum TWalkOrder {
  WALK_FORWARD, // image file order: track 0 up, side 0 before side 1
  // The other way round, so that track 0, which holds the boot sector, the
  // FATs and the root directory, comes last.
  WALK_BACKWARD
};

enum TWalkEnd {
  WALK_DONE,   // every step went on
  WALK_FAILED, // a step failed, or the report can no longer be written
  WALK_STOPPED // ESC
};

// Visits every track side of the format in `order`, up to the first step
// that does not go on. A single-sided format has side 0 only.
TWalkEnd WalkDisk(TActivity activity, TWalkOrder order, const TFormatRow& format,
                  TStepFunction step, void* context);

// The outcome of an operation whose walk ended so, everything else being
// done: an ESC aborts it.
inline TOutcome OutcomeOf(TWalkEnd end) {
  return end == WALK_DONE ? OUTCOME_DONE : end == WALK_STOPPED ? OUTCOME_ABORTED : OUTCOME_FAILED;
}

// After each track side: takes at most one waiting key and drops it, but ESC
// stops the walk with its message. True when the walk must stop.
bool AbortPoll();

// A step tried again once after a reset of the drive and its media type,
// at the first failure of the walk only.
struct TRetryOnce {
  TStepFunction step;
  void* context;
  TFloppyDisk* disk;
  const TFormatRow* format;
  bool used;
  bool again; // the step runs for the second time: its failure has been told
};
TStep RetryOnceStep(void* retry, int track, int side);

#endif
