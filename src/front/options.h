// SPDX-License-Identifier: MIT
#ifndef VARNOK_FRONT_OPTIONS_H
#define VARNOK_FRONT_OPTIONS_H

// Scans the options into the run settings, reporting each rejected one.
// Returns true when nothing but -? set bError.
bool ScanOptions(int argc, char** argv);

#endif
