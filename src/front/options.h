// SPDX-License-Identifier: MIT
#ifndef VARNOK_FRONT_OPTIONS_H
#define VARNOK_FRONT_OPTIONS_H

// What the scan of the command line leaves the run to do.
enum TScanResult {
  SCAN_RUN,      // every option was taken: the checks after scanning follow
  SCAN_ANSWERED, // -?, --help or --version answered the run: it ends as a success
  SCAN_REJECTED  // an option was rejected: the run ends as a failure
};

// Scans the options into the run settings, reporting each rejected one.
TScanResult ScanOptions(int argc, char** argv);

#endif
