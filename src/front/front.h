// SPDX-License-Identifier: MIT
// The command-line front end: option scanning, the checks, the two roads of
// a run and their verdicts.
#ifndef VARNOK_FRONT_FRONT_H
#define VARNOK_FRONT_FRONT_H

#include "diskops/job.h"
#include "platform/console.h"
#include <stdint.h>

// Exit statuses of a run.
enum TExitStatus {
  EXIT_DONE = 0,    // the run succeeded, or only showed the help screen
  EXIT_FAILED = 1,  // a disk operation failed or was aborted
  EXIT_REJECTED = 2 // the command line was rejected or chose nothing
};

// The whole program, from the command line to the verdict. May be called
// more than once in one process: every run starts from the initial state.
int VarnokMain(int argc, char** argv);

void DoBanner();
// Prints the banner and the usage screen once per run. Cuts `name` in place
// at the first dot of its last path component.
void DoHelp(char* name);

// Reads the eight hexadecimal digits of a volume serial number.
int32_t gethex(const char* arg, bool& ok);

// The job of the checked run settings. False, after a message, when the
// format code has no row.
bool MakeJob(TDiskJob& job);

// The chosen operations for one image file, after the between-disks prompt
// when WaitForKey is set.
bool ProcessFile(TDiskJob& job, const char* filename, bool WaitForKey);
// The chosen operations for one image file, with no prompt.
TOutcome ProcessImage(TDiskJob& job, const char* filename);
// The between-disks prompt: false for ESC.
bool WaitForKeyBetweenDisks();

// The banner line and the usage screen for `name`, unconditionally.
void PrintBanner(TStream stream);
void PrintUsage(TStream stream, const char* name);
// The lines --help adds after the usage screen.
void PrintLongHelp(TStream stream);

// Forgets that the banner and the help screen were shown.
void ResetBanner();

#endif
