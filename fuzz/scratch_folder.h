// SPDX-License-Identifier: MIT
// A folder of its own for the files a harness makes, in memory (tmpfs)
// where there is one, so that making and removing disk files costs no disk;
// named by a path outside /dev, where a missing file means a blank disk.
#ifndef VARNOK_FUZZ_SCRATCH_FOLDER_H
#define VARNOK_FUZZ_SCRATCH_FOLDER_H

#include <string>

// Makes the folder, named after `harness` and this process, and first
// removes those that runs of it which are gone left behind: a crash or the
// end of a forked job leaves them, and on tmpfs they would hold memory
// until the next boot. Aborts when no folder can be made.
std::string MakeScratchFolder(const char* harness);

#endif
