// SPDX-License-Identifier: MIT
// The runs of neighbouring sectors of one track side that share a state, so
// that each run is moved in one call.
#ifndef VARNOK_DISKOPS_RUNS_H
#define VARNOK_DISKOPS_RUNS_H

// Calls action(first, count) for every longest run of sectors among
// 1 .. sectors for which inRun(sector) holds, in ascending order, up to the
// first action that returns false. False when one did.
template <class TInRun, class TAction> bool ForEachRun(int sectors, TInRun inRun, TAction action) {
  for (int n = 1; n <= sectors;) {
    if (!inRun(n)) {
      n++;
      continue;
    }
    int first = n;
    while (n <= sectors && inRun(n))
      n++;
    if (!action(first, n - first))
      return false;
  }
  return true;
}

#endif
