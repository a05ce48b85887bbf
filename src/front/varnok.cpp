// SPDX-License-Identifier: MIT
// The run: scanning, the checks after it, the defaults, and then either the
// image-file run or the disk-only run, each with its verdict.
#include "core/msg.h"
#include "diskops/diskops.h"
#include "front/auto.h"
#include "front/front.h"
#include "front/options.h"
#include "front/settings.h"
#include "platform/bios.h"
#include "platform/files.h"
#include <getopt.h>

namespace {

// A name that cannot stand for its own file is refused before any disk is
// touched.
bool NamesUsable(const TDiskJob& job, int argc, char** argv) {
  for (int i = optind; i < argc; i++) {
    if (const char* reason =
            Files().RefuseName(argv + optind, i - optind, job.drive, bRead || bRescue, bWrite)) {
      TMsg(ERR_STREAM).Str("Cannot use ").Str(argv[i]).Str(": ").Str(reason).Nl();
      return false;
    }
  }
  return true;
}

// The files of an --auto run's records, likewise.
bool RecordsUsable(const TDiskJob& job) {
  const char* names[] = {pManifest, pLog};
  for (const char* name : names) {
    char* one = const_cast<char*>(name);
    if (const char* reason = name ? Files().RefuseName(&one, 0, job.drive, true, false) : nullptr) {
      TMsg(ERR_STREAM).Str("Cannot use ").Str(name).Str(": ").Str(reason).Nl();
      return false;
    }
  }
  return true;
}

int ImageFileRun(TDiskJob& job, int argc, char** argv) {
  if (bVerbose)
    TMsg(OUT_STREAM).Str("\nProcessing files:").Nl();
  // No prompt before the first disk: it is in the drive when the run starts.
  // Standard output that can no longer be written fails the run: a
  // comparison whose report is lost would look like one without a
  // difference.
  bool rProcessFile =
      !ConOutputLost() && NamesUsable(job, argc, argv) && ProcessFile(job, argv[optind], false);
  while (rProcessFile && ++optind < argc)
    rProcessFile = ProcessFile(job, argv[optind], true);
  if (ConOutputLost())
    rProcessFile = false;
  ErrLine(rProcessFile ? "Disk(s) successfully processed" : "Error processing disk(s)!");
  return rProcessFile ? EXIT_DONE : EXIT_FAILED;
}

int DiskOnlyRun(const TDiskJob& job) {
  if (!bFormat && !bClear && !bInit) {
    ErrLine("\n\nNo file for processing specified!");
    return EXIT_REJECTED;
  }
  UseFormat(*job.format);
  bool rProcessFile = false;
  TOutcome prepared = OUTCOME_DONE;
  if (bFormat || bClear) {
    prepared = DoFormat(job, bFormat);
    rProcessFile = prepared == OUTCOME_DONE;
  }
  // After an ESC the user wants nothing more done to the disk, and a disk
  // refused as of another format stays as it is.
  if (rProcessFile || (bInit && prepared != OUTCOME_ABORTED && prepared != OUTCOME_REFUSED))
    rProcessFile = DoInit(job) == OUTCOME_DONE;
  // The verdict names the first step of the chain, whichever step failed.
  TMsg(ERR_STREAM)
      .Str(rProcessFile ? "Disk successfully " : "Error ")
      .Str(bFormat  ? "formatt"
           : bClear ? "clear"
                    : "initializ")
      .Str(rProcessFile ? "ed." : "ing disk.");
  return rProcessFile ? EXIT_DONE : EXIT_FAILED;
}

} // namespace

int VarnokMain(int argc, char** argv) {
  ResetSettings();
  ResetBanner();

  switch (ScanOptions(argc, argv)) {
  case SCAN_ANSWERED:
    return ConOutputLost() ? EXIT_FAILED : EXIT_DONE;
  case SCAN_REJECTED:
    return EXIT_REJECTED;
  case SCAN_RUN:
    break;
  }
  if (!bRead && !bWrite && !bVerify && !bFormat && !bClear && !bInit) {
    ErrLine("At least one of -r, -w, -c, -F, -C or -I has to be specified");
    return EXIT_REJECTED;
  }
  if (nDrive < 0) {
    nDrive = 0;
    if (bVerbose)
      ErrLine("Drive not specified. Assuming A:.");
  }
  if (nFormat < 0) {
    nFormat = DefaultFormat;
    if (bVerbose)
      ErrLine("Format not specified. Assuming 1440K.");
  }
  TDiskJob job;
  if (!MakeJob(job))
    return EXIT_REJECTED;
  if (bAuto && optind >= argc) {
    ErrLine("Option --auto needs an image name or a name pattern with #");
    return EXIT_REJECTED;
  }
  // One image goes onto every disk: a second name would be left unused.
  if (bAuto && bWrite && argc - optind > 1) {
    ErrLine("Option --auto with -w takes one image, written onto every disk");
    return EXIT_REJECTED;
  }
  if (AutoBuilt && bAuto)
    return NamesUsable(job, argc, argv) && RecordsUsable(job) ? AutoRun(job, argc, argv)
                                                              : EXIT_FAILED;
  return optind < argc ? ImageFileRun(job, argc, argv) : DiskOnlyRun(job);
}
