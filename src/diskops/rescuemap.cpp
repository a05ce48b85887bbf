// SPDX-License-Identifier: MIT
#include "diskops/rescuemap.h"
#include "core/formats.h"
#include "core/msg.h"
#include "platform/text.h"

namespace {

// Map text goes into the file a buffer-full at a time, each line ended in
// CR LF where that is the system's way.
bool ToFile(int file, const char* text, unsigned length) {
  const TFileHandle handle = TFileHandle(file);
  if (!Files().DosConventions())
    return Files().Write(handle, reinterpret_cast<PCByte>(text), length);
  static const byte CrLf[] = {'\r', '\n'};
  unsigned from = 0;
  for (unsigned i = 0; i < length; i++) {
    if (text[i] != '\n')
      continue;
    if ((i > from && !Files().Write(handle, reinterpret_cast<PCByte>(text + from), i - from)) ||
        !Files().Write(handle, CrLf, 2))
      return false;
    from = i + 1;
  }
  return from == length ||
         Files().Write(handle, reinterpret_cast<PCByte>(text + from), length - from);
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// Hands out the lines of a file one by one, read in small blocks. Every run
// of blanks comes back as one blank, so that a line padded with blanks
// fits; a line still longer than the buffer comes back cut, and one that
// holds a NUL byte (no text) comes back flagged, both as such.
class TLineIn {
public:
  explicit TLineIn(TFileHandle file) : file(file), have(0), at(0) {}
  // False at the end of the file.
  bool Next(char* line, unsigned size, bool& cut, bool& binary) {
    unsigned n = 0;
    bool any = false;
    cut = binary = false;
    for (;;) {
      if (at == have) {
        have = Files().Read(file, block, sizeof(block));
        at = 0;
        if (have == 0)
          break;
      }
      char c = char(block[at++]);
      any = true;
      if (c == '\n')
        break;
      binary = binary || c == '\0';
      if (IsBlank(c)) {
        if (n > 0 && line[n - 1] == ' ')
          continue;
        c = ' ';
      }
      if (n + 1 < size)
        line[n++] = c;
      else
        cut = true;
    }
    line[n] = '\0';
    return any;
  }

private:
  TFileHandle file;
  byte block[512];
  unsigned have, at;
};

const char* SkipBlanks(const char* p) {
  while (IsBlank(*p))
    p++;
  return p;
}

int DigitValue(char c, unsigned base) {
  int v = c >= '0' && c <= '9'   ? c - '0'
          : c >= 'a' && c <= 'f' ? c - 'a' + 10
          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                 : 99;
  return unsigned(v) < base ? v : -1;
}

// A number as ddrescue writes it (hexadecimal with 0x) or as a person might
// (decimal); false past 32 bits or without a digit.
bool Number(const char*& p, uint32_t& value) {
  p = SkipBlanks(p);
  unsigned base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  value = 0;
  bool any = false;
  for (int d; (d = DigitValue(*p, base)) >= 0; p++) {
    if (value > (0xFFFFFFFFu - uint32_t(d)) / base)
      return false;
    value = value * base + uint32_t(d);
    any = true;
  }
  return any && (*p == '\0' || IsBlank(*p));
}

bool StatusChar(const char*& p, char& status, const char* allowed) {
  p = SkipBlanks(p);
  status = *p;
  if (status == '\0' || (p[1] != '\0' && !IsBlank(p[1])))
    return false;
  for (const char* a = allowed; *a; a++)
    if (*a == status) {
      p++;
      return true;
    }
  return false;
}

bool AtEnd(const char* p) {
  return *SkipBlanks(p) == '\0';
}

// The first line of every map this program writes.
constexpr char OwnHeader[] = "# Mapfile. Created by varnok";

// `text` begins with `word`, followed by its end or a blank.
bool StartsWord(const char* text, const char* word) {
  while (*word != '\0')
    if (*text++ != *word++)
      return false;
  return *text == '\0' || IsBlank(*text);
}

} // namespace

bool TRescueMap::Allocate(unsigned sectors) {
  state = HeapAlloc(sectors);
  if (state == nullptr) {
    ErrLine("Not enough memory for the rescue map!");
    return false;
  }
  count = sectors;
  Fill(SECTOR_UNTRIED);
  return true;
}

void TRescueMap::Fill(TSectorState s) {
  for (unsigned i = 0; i < count; i++)
    state[i] = s;
}

unsigned TRescueMap::Counted(TSectorState s) const {
  unsigned n = 0;
  for (unsigned i = 0; i < count; i++)
    n += state[i] == s;
  return n;
}

TMapLoad TRescueMap::Load(TFileHandle file, uint32_t& extent, unsigned& line) {
  Fill(SECTOR_READ);
  loadedPosition = 0;
  loadedStatus = '?';
  loadedOwn = false;
  TLineIn in(file);
  char text[128];
  bool cut, binary, statusSeen = false;
  uint32_t end = 0; // of the blocks so far
  line = 0;
  while (in.Next(text, sizeof(text), cut, binary)) {
    line++;
    if (binary)
      return MAP_UNREADABLE;
    const char* p = SkipBlanks(text);
    if (line == 1)
      loadedOwn = StartsWord(p, OwnHeader);
    if (*p == '#' || *p == '\0')
      continue; // a comment, however long
    if (cut)
      return MAP_UNREADABLE;
    uint32_t pos, size;
    char block;
    if (!statusSeen) {
      // current_pos current_status [current_pass]
      uint32_t pass;
      if (!Number(p, loadedPosition) || !StatusChar(p, loadedStatus, "?*/-FG+") ||
          !(AtEnd(p) || Number(p, pass)) || !AtEnd(p))
        return MAP_UNREADABLE;
      statusSeen = true;
      continue;
    }
    if (!Number(p, pos) || !Number(p, size) || !StatusChar(p, block, "?*/-+") || !AtEnd(p) ||
        pos != end || size == 0 || size > 0xFFFFFFFFu - pos)
      return MAP_UNREADABLE;
    end = pos + size;
    if (block != SECTOR_READ && pos < uint32_t(count) * SectorSize) {
      unsigned first = unsigned(pos / SectorSize);
      uint32_t last = (end - 1) / SectorSize;
      for (unsigned lba = first; lba <= last && lba < count; lba++)
        if (state[lba] != SECTOR_BAD) // bad wins over untried in a shared sector
          state[lba] = block == SECTOR_UNTRIED ? SECTOR_UNTRIED : SECTOR_BAD;
    }
  }
  if (!statusSeen || end == 0) {
    line = statusSeen ? line : 0;
    return MAP_UNREADABLE;
  }
  extent = end;
  return end == uint32_t(count) * SectorSize ? MAP_LOADED : MAP_MISFIT;
}

bool TRescueMap::Write(TFileHandle file, uint32_t position, char status, int16_t format) const {
  TText out(ToFile, file);
  out.Str(OwnHeader).Nl();
  out.Str("# Floppy disk image of ").Num(format).Str(" KB, ");
  out.Num(SectorSize).Str(" bytes a sector\n");
  out.Str("# current_pos  current_status  current_pass\n");
  out.Hex(position).Str("     ").Chr(status).Str("               1\n");
  out.Str("#      pos        size  status\n");
  unsigned first = 0;
  for (unsigned lba = 1; lba <= count; lba++) {
    if (lba < count && state[lba] == state[first])
      continue;
    out.Hex(uint32_t(first) * SectorSize).Str("  ");
    out.Hex(uint32_t(lba - first) * SectorSize).Str("  ");
    out.Chr(char(state[first])).Chr('\n');
    first = lba;
  }
  return out.Send();
}

bool TRescueMap::Save(const char* name, const char* temporary, uint32_t position, char status,
                      int16_t format) const {
  TFileHandle file;
  if (Files().CreateOrEmpty(temporary, file) != OPEN_OK) {
    TMsg(ERR_STREAM).Str("Cannot create ").Str(temporary).Str(": ").Str(Files().LastError()).Nl();
    return false;
  }
  bool written = Write(file, position, status, format) && Files().Flush(file);
  if (!Files().Close(file))
    written = false;
  if (!written) {
    TMsg(ERR_STREAM).Str("Error while writing map file ").Str(temporary).Str("!").Nl();
    Files().Remove(temporary); // a map cut short, or none at all: worth nothing
    return false;
  }
  if (!Files().Rename(temporary, name)) {
    TMsg(ERR_STREAM)
        .Str("Cannot rename ")
        .Str(temporary)
        .Str(" to ")
        .Str(name)
        .Str(": ")
        .Str(Files().LastError())
        .Nl();
    Files().Remove(temporary);
    return false;
  }
  return true;
}
