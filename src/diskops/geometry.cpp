// SPDX-License-Identifier: MIT
#include "core/formats.h"
#include "diskops/diskops.h"

bool GetParameter(int16_t nFormat, int16_t& tracks, int16_t& sectors) {
  for (const TFormatRow& row : FormatTable) {
    if (row.code == nFormat) {
      tracks = row.tracks;
      sectors = row.sectors;
      return true;
    }
  }
  return false;
}
