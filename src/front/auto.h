// SPDX-License-Identifier: MIT
// The --auto run: disk after disk with no key pressed, each image named by
// a pattern or taken from the command line, each disk recorded.
#ifndef VARNOK_FRONT_AUTO_H
#define VARNOK_FRONT_AUTO_H

#include "diskops/job.h"
#include "platform/build.h"
#include <stdint.h>

// The bare PC has no files for the images: there the option is refused
// and the linker leaves the run out.
constexpr bool AutoBuilt = FilesBuilt;

int AutoRun(TDiskJob& job, int argc, char** argv);

// An image name with a run of '#' is a pattern: the digits of a number
// take the run's place, with leading zeros to its width. The last run of
// the name's last path component counts.
class TNamePattern {
public:
  // False when `name` holds no run of '#'.
  bool Take(const char* name);
  // The next name, from one past the highest number whose file exists (the
  // first call looks), skipping any that exists meanwhile. Null, after a
  // message, when the heap has no room or the numbers are used up.
  const char* Next();
  ~TNamePattern();

private:
  void Make(uint32_t number);
  bool Exists();

  const char* pattern = nullptr;
  unsigned start = 0, width = 0, length = 0;
  char* name = nullptr;
  uint32_t last = 0; // the number of the name made last
  bool looked = false;
};

// What one disk of the run came to.
struct TDiskRecord {
  int32_t disk;       // counted from 1
  const char* image;  // the image file's name
  int16_t format;     // code of the run's format
  uint32_t read;      // sectors in the image that came from the disk
  uint32_t recovered; // of those, sectors an earlier pass had left bad
  uint32_t bad;       // sectors of the disk that the image lacks
  bool digested;      // `digest` holds the image's SHA-256
  char digest[65];
  bool timed; // `ms` holds how long the disk took
  uint32_t ms;
  TOutcome outcome;
};

// The image's SHA-256 in hexadecimal, false when it cannot be read.
bool DigestImage(const char* image, char hex[65]);

// Appends `line` to file `name`, creating it, and flushes it to the medium:
// false, after a message, when that fails.
bool AppendLine(const char* name, const char* line, unsigned length);

// The manifest's name for the images of `image`'s folder: its folder with
// SHA256SUMS (SHA256.SUM on DOS), or --manifest. In a heap block for
// HeapFree, or null.
char* ManifestName(const char* image);
// The image as the manifest names it: relative to the manifest's folder
// when it lies in it, as given otherwise.
const char* ManifestEntry(const char* manifest, const char* image);
// The name the manifest gives the image whose digest is `hex`, in a heap
// block for HeapFree, or null when none has it.
char* FindInManifest(const char* manifest, const char* hex);

// The record as one JSON object on a line of its own.
bool LogRecord(const char* log, const TDiskRecord& record);

#endif
