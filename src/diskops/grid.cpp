// SPDX-License-Identifier: MIT
#include "diskops/grid.h"
#include "core/msg.h"
#include "platform/heap.h"

namespace {

const char MarkChar[] = {'-', '.', '+', 'X'};
// ANSI colours: none, green, yellow, bold red.
const char* const MarkColour[] = {"\033[0m", "\033[32m", "\033[33m", "\033[1;31m"};

} // namespace

TDiskGrid::TDiskGrid(const TFormatRow& row) : format(row), marks(nullptr), colour(false) {
  TTerminal terminal = GridBuilt ? ConTerminal() : TERMINAL_NONE;
  if (terminal == TERMINAL_NONE)
    return;
  colour = terminal == TERMINAL_COLOUR;
  marks = HeapAlloc(DiskSides(row));
  if (marks != nullptr)
    for (unsigned i = 0; i < DiskSides(row); i++)
      marks[i] = MARK_UNTRIED;
}

TDiskGrid::~TDiskGrid() {
  if (GridBuilt && marks != nullptr)
    HeapFree(marks);
}

void TDiskGrid::Set(int track, int side, TSideMark mark) {
  if (GridBuilt && marks != nullptr)
    marks[unsigned(track * format.sides + side)] = mark;
}

void TDiskGrid::Draw() const {
  if (!GridBuilt || marks == nullptr)
    return;
  TMsg m(ERR_STREAM);
  m.Str("Track sides, side 0 above side 1, tracks from 0:").Nl();
  // The tens of the track numbers above their columns.
  for (int track = 0; track < format.tracks; track++)
    m.Chr(track % 10 == 0 ? char('0' + track / 10 % 10) : ' ');
  m.Nl();
  int shown = MARK_UNTRIED; // the colour in effect: none
  auto paint = [&](int mark) {
    if (colour && mark != shown) {
      m.Str(MarkColour[mark]);
      shown = mark;
    }
  };
  for (int side = 0; side < format.sides; side++) {
    for (int track = 0; track < format.tracks; track++) {
      int mark = marks[unsigned(track * format.sides + side)];
      paint(mark);
      m.Chr(MarkChar[mark]);
    }
    paint(MARK_UNTRIED);
    m.Nl();
  }
  const char* const legend[] = {" not tried", " all read  ", " recovered by retries  ",
                                " some unreadable or differing  "};
  const int order[] = {MARK_GOOD, MARK_RETRIED, MARK_BAD, MARK_UNTRIED};
  for (int mark : order) {
    paint(mark);
    m.Chr(MarkChar[mark]);
    paint(MARK_UNTRIED);
    m.Str(legend[mark]);
  }
  m.Nl();
}
