// SPDX-License-Identifier: MIT
#include "core/formats.h"
#include "diskops/diskops.h"

bool GetParameter(int16_t nFormat, int16_t& tracks, int16_t& sectors) {
  const TFormatRow* row = FormatOfCode(nFormat);
  if (row == nullptr)
    return false;
  tracks = row->tracks;
  sectors = row->sectors;
  return true;
}
