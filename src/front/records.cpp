// SPDX-License-Identifier: MIT
// What each disk of an --auto run leaves: the image's digest, the manifest
// line and the log record. Every record is appended and flushed at once, so
// that a crash loses none of the disks before it.
#include "core/msg.h"
#include "core/sha256.h"
#include "front/auto.h"
#include "front/settings.h"
#include "platform/build.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/sha256.h"
#include <string.h>

namespace {

// The image is read back for its checksum in chunks: large ones where there
// is memory to spare, so that the reads cost little beside the digest; the
// 16-bit programs' heap has only a few kilobytes beside its track buffers.
const unsigned ChunkBytes = __STDC_HOSTED__ ? 65536 : 4096;
// DOS would cut SHA256SUMS to eight characters.
const char* const ManifestFile = DosProgram ? "SHA256.SUM" : "SHA256SUMS";

// The folder part of `name`, with its last separator: its length.
unsigned FolderLength(const char* name) {
  unsigned folder = 0;
  for (unsigned i = 0; name[i] != '\0'; i++)
    if (name[i] == '/' || name[i] == '\\' || name[i] == ':')
      folder = i + 1;
  return folder;
}

char* Copy(const char* text, unsigned length, const char* tail) {
  const unsigned tailLength = unsigned(strlen(tail));
  char* copy = reinterpret_cast<char*>(HeapAlloc(length + tailLength + 1));
  if (copy == nullptr) {
    ErrLine("Not enough memory for the manifest's name!");
    return nullptr;
  }
  memcpy(copy, text, length);
  memcpy(copy + length, tail, tailLength + 1);
  return copy;
}

bool ToFile(int handle, const char* text, unsigned length) {
  return Files().Write(handle, reinterpret_cast<PCByte>(text), length);
}

// A JSON string: quotes, backslashes and control characters escaped.
void JsonString(TText& text, const char* s) {
  text.Chr('"');
  for (; *s != '\0'; s++) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c == '"' || c == '\\') {
      text.Chr('\\').Chr(char(c));
    } else if (c < 0x20) {
      const char digits[] = "0123456789abcdef";
      text.Str("\\u00").Chr(digits[c >> 4]).Chr(digits[c & 15]);
    } else {
      text.Chr(char(c));
    }
  }
  text.Chr('"');
}

const char* OutcomeName(TOutcome outcome) {
  switch (outcome) {
  case OUTCOME_DONE:
    return "done";
  case OUTCOME_FAILED:
    return "failed";
  case OUTCOME_REFUSED:
    return "refused";
  case OUTCOME_ABORTED:
    return "aborted";
  }
  return "failed";
}

} // namespace

bool DigestImage(const char* image, char hex[65]) {
  TFileHandle file;
  if (Files().OpenRead(image, file) != OPEN_OK) {
    if (!Files().Interrupted())
      TMsg(ERR_STREAM).Str("Cannot read ").Str(image).Str(" again for its checksum").Nl();
    return false;
  }
  PByte chunk = HeapAlloc(ChunkBytes);
  bool ok = chunk != nullptr;
  if (ok) {
    TSha256Engine& engine = Sha256Engine();
    engine.Begin();
    unsigned got;
    while ((got = Files().Read(file, chunk, ChunkBytes)) > 0)
      engine.Add(chunk, got);
    byte digest[Sha256Bytes];
    engine.End(digest);
    Sha256Hex(digest, hex);
    HeapFree(chunk);
  }
  Files().Close(file);
  if (!ok)
    ErrLine("Not enough memory for the checksum!");
  return ok;
}

bool AppendLine(const char* name, const char* line, unsigned length) {
  TFileHandle file;
  TOpenResult opened = Files().OpenUpdate(name, file);
  if (opened == OPEN_MISSING)
    opened = Files().CreateNew(name, file);
  uint32_t size = 0;
  bool ok = opened == OPEN_OK && Files().Size(file, size) && Files().Seek(file, size) &&
            Files().Write(file, reinterpret_cast<PCByte>(line), length) && Files().Flush(file);
  if (opened == OPEN_OK)
    ok = Files().Close(file) && ok;
  if (!ok)
    TMsg(ERR_STREAM).Str("Cannot append to ").Str(name).Nl();
  return ok;
}

char* ManifestName(const char* image) {
  if (pManifest != nullptr)
    return Copy(pManifest, unsigned(strlen(pManifest)), "");
  return Copy(image, FolderLength(image), ManifestFile);
}

const char* ManifestEntry(const char* manifest, const char* image) {
  const unsigned folder = FolderLength(manifest);
  if (folder == 0 && image[0] != '/')
    return image;
  if (folder > 0 && strncmp(manifest, image, folder) == 0 && FolderLength(image) == folder)
    return image + folder;
  return image;
}

// The manifest is read a block at a time, however long the box has made
// it: the first line "HEX  NAME" (or "HEX *NAME") of the digest is found
// by its place in the file, and its name read from there.
char* FindInManifest(const char* manifest, const char* hex) {
  TFileHandle file;
  if (Files().OpenRead(manifest, file) != OPEN_OK)
    return nullptr;
  const unsigned BlockSize = 512;
  const unsigned DigestColumns = 66; // the digest, a space and the mode
  PByte block = HeapAlloc(BlockSize);
  uint32_t lineStart = 0, at = 0, nameAt = 0, nameLength = 0;
  uint32_t column = 0;
  bool matching = true, found = false;
  unsigned got = 0;
  while (block != nullptr && !found && (got = Files().Read(file, block, BlockSize)) > 0) {
    for (unsigned i = 0; i < got && !found; i++, at++) {
      const char c = char(block[i]);
      if (c == '\n') {
        if (matching && column > DigestColumns) {
          found = true;
          nameAt = lineStart + DigestColumns;
          nameLength = column - DigestColumns;
        }
        lineStart = at + 1;
        column = 0;
        matching = true;
        continue;
      }
      if (column < 64)
        matching = matching && c == hex[column];
      else if (column == 64)
        matching = matching && c == ' ';
      column++;
    }
  }
  if (block != nullptr && !found && got == 0 && matching && column > DigestColumns) {
    found = true; // the last line, without its line end
    nameAt = lineStart + DigestColumns;
    nameLength = column - DigestColumns;
  }
  char* name = nullptr;
  if (found && nameLength < 0x8000u)
    name = reinterpret_cast<char*>(HeapAlloc(unsigned(nameLength) + 1));
  if (name != nullptr &&
      (!Files().Seek(file, nameAt) ||
       Files().Read(file, reinterpret_cast<PByte>(name), unsigned(nameLength)) != nameLength)) {
    HeapFree(reinterpret_cast<PByte>(name));
    name = nullptr;
  }
  if (name != nullptr)
    name[nameLength] = '\0';
  if (block != nullptr)
    HeapFree(block);
  Files().Close(file);
  return name;
}

bool LogRecord(const char* log, const TDiskRecord& r) {
  TFileHandle file;
  TOpenResult opened = Files().OpenUpdate(log, file);
  if (opened == OPEN_MISSING)
    opened = Files().CreateNew(log, file);
  uint32_t size = 0;
  bool ok = opened == OPEN_OK && Files().Size(file, size) && Files().Seek(file, size);
  if (ok) {
    TText text(ToFile, file);
    char when[21];
    text.Str("{\"time\":");
    if (ClockUtc(when))
      JsonString(text, when);
    else
      text.Str("null");
    text.Str(",\"drive\":\"").Chr(char('A' + nDrive)).Str(":\",\"disk\":").Num(r.disk);
    text.Str(",\"image\":");
    JsonString(text, r.image);
    text.Str(",\"format\":").Num(r.format);
    text.Str(",\"read\":").Num(int32_t(r.read)).Str(",\"recovered\":").Num(int32_t(r.recovered));
    text.Str(",\"bad\":").Num(int32_t(r.bad)).Str(",\"sha256\":");
    if (r.digested)
      JsonString(text, r.digest);
    else
      text.Str("null");
    text.Str(",\"seconds\":");
    if (r.timed) {
      const char digits[] = "0123456789";
      const uint32_t ms = r.ms % 1000;
      text.Num(int32_t(r.ms / 1000)).Chr('.');
      text.Chr(digits[ms / 100]).Chr(digits[ms / 10 % 10]).Chr(digits[ms % 10]);
    } else {
      text.Str("null");
    }
    text.Str(",\"outcome\":\"").Str(OutcomeName(r.outcome)).Str("\"}\n");
    ok = text.Send() && Files().Flush(file);
  }
  if (opened == OPEN_OK)
    ok = Files().Close(file) && ok;
  if (!ok)
    TMsg(ERR_STREAM).Str("Cannot append to ").Str(log).Nl();
  return ok;
}
