// SPDX-License-Identifier: MIT
// The --auto run. Between disks the drive is watched, not the keyboard: the
// run goes on when the disk read last has left the drive and another is in
// it. Only ESC on a terminal, Ctrl-C or a request to end stops the wait.
#include "front/auto.h"
#include "core/formats.h"
#include "core/msg.h"
#include "diskops/rescue.h"
#include "diskops/rescuemap.h"
#include "diskops/transfer.h"
#include "front/front.h"
#include "front/settings.h"
#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/keyboard.h"
#include <getopt.h>
#include <string.h>

namespace {

// How often the drive is asked while waiting: often enough to react within
// a second, seldom enough to cost nothing.
const unsigned PollMs = 200;

enum TWaitEnd { WAIT_DISK, WAIT_ESC, WAIT_ABORT };

// Until a disk is in the drive: the one there already when `first`, else
// one that went in after the last.
TWaitEnd WaitForDisk(uint8_t drive, bool first) {
  const TDiskSense now = SenseDisk(drive);
  if (first && now != SENSE_EMPTY)
    return WAIT_DISK;
  if (now == SENSE_CHANGED)
    return WAIT_DISK;
  char line[] = "Waiting for a disk in drive A: (ESC ends)";
  line[sizeof "Waiting for a disk in drive " - 1] = char('A' + drive);
  ConStatus(line);
  TWaitEnd end = WAIT_DISK;
  for (;;) {
    const TIdleEnd idle = Idle(PollMs);
    if (idle == IDLE_INTERRUPT) {
      end = WAIT_ABORT;
      break;
    }
    if (idle == IDLE_KEY) {
      const byte key = ReadKey();
      if (key == 0)
        ReadKey(); // the second code of an extended key
      if (key == KEY_ESC) {
        end = WAIT_ESC;
        break;
      }
    }
    if (SenseDisk(drive) == SENSE_CHANGED)
      break;
  }
  ConProgressEnd();
  return end;
}

// Sectors of the image that hold the disk's data, as the operation left
// them: for a rescue into an IMD file the pass's tally, for another rescue
// its map, otherwise the image's length.
uint32_t SectorsRead(const char* image, const TFormatRow& format, const TRescueTally& imd,
                     bool& known) {
  known = imd.known;
  if (known)
    return imd.after;
  if (RescueBuilt && bRescue) {
    TRescueMap map;
    bool present = false;
    TMapName mapName(image);
    if (mapName.Str() != nullptr && LoadRescueMap(mapName.Str(), map, format.code, present) &&
        present) {
      known = true;
      return map.Counted(SECTOR_READ);
    }
    return 0;
  }
  TFileHandle file;
  uint32_t size = 0;
  if (Files().OpenRead(image, file) != OPEN_OK)
    return 0;
  known = Files().Size(file, size);
  Files().Close(file);
  const uint32_t whole = uint32_t(DiskBytes(format));
  return (size < whole ? size : whole) / SectorSize;
}

struct TTally {
  int32_t done, failed, duplicated;
};

// The line on standard output and the manifest for a disk read. False when
// a disk that was read has no checksum or no line in the manifest: then it
// is not archived, whatever the read did.
bool RecordRead(TDiskRecord& r, const TFormatRow& format, uint32_t readBefore,
                const TRescueTally& imd, TTally& tally) {
  bool known;
  if (imd.known)
    readBefore = imd.before;
  r.read = SectorsRead(r.image, format, imd, known);
  r.recovered = r.read > readBefore ? r.read - readBefore : 0;
  if (readBefore == 0)
    r.recovered = 0;
  r.bad = uint32_t(DiskSectors(format)) - r.read;
  r.digested = r.outcome == OUTCOME_DONE && DigestImage(r.image, r.digest);
  TMsg out(OUT_STREAM);
  out.Str(r.image).Str(": ").Num(format.code).Str(" KB, ").Num(int32_t(r.read));
  out.Str(" sectors read, ").Num(int32_t(r.bad)).Str(" bad, ");
  if (r.digested)
    out.Str("SHA-256 ").Str(r.digest).Nl();
  else
    out.Str(r.outcome == OUTCOME_ABORTED ? "aborted" : "failed").Nl();
  out.Send();
  if (!r.digested)
    return r.outcome != OUTCOME_DONE;
  char* manifest = ManifestName(r.image);
  if (manifest == nullptr)
    return false;
  // Kept, but told loudly: the most common slip of a long day.
  if (char* twin = FindInManifest(manifest, r.digest)) {
    tally.duplicated++;
    TMsg(ERR_STREAM).Chr('\a').Str(r.image).Str(" is the same disk as ").Str(twin).Nl();
    HeapFree(reinterpret_cast<PByte>(twin));
  }
  const char* entry = ManifestEntry(manifest, r.image);
  const unsigned entryLength = unsigned(strlen(entry));
  char* line = reinterpret_cast<char*>(HeapAlloc(64 + 2 + entryLength + 1));
  bool listed = false;
  if (line != nullptr) {
    memcpy(line, r.digest, 64);
    line[64] = line[65] = ' ';
    memcpy(line + 66, entry, entryLength);
    line[66 + entryLength] = '\n';
    listed = AppendLine(manifest, line, 66 + entryLength + 1);
    HeapFree(reinterpret_cast<PByte>(line));
  }
  HeapFree(reinterpret_cast<PByte>(manifest));
  return listed;
}

// Sectors that an earlier rescue pass had read, for the image about to be
// read again.
uint32_t ReadBefore(const char* image, const TFormatRow& format) {
  if (!(RescueBuilt && bRescue))
    return 0;
  bool known;
  return SectorsRead(image, format, TRescueTally(), known);
}

} // namespace

int AutoRun(TDiskJob& job, int argc, char** argv) {
  TNamePattern pattern;
  // A write puts the one image onto every disk; a read names each image.
  const bool copies = bWrite;
  const bool patterned = !copies && argc - optind == 1 && pattern.Take(argv[optind]);
  const uint8_t drive = uint8_t(job.drive);
  const bool watched = WatchDisk(drive);
  if (!watched)
    TMsg(ERR_STREAM)
        .Str("Drive ")
        .Chr(char('A' + drive))
        .Str(": cannot tell a disk change; a key goes on to the next disk")
        .Nl();
  TTally tally = {0, 0, 0};
  bool aborted = false;
  int next = optind;
  for (int32_t disk = 1; lCount == 0 || disk <= lCount; disk++) {
    if (!patterned && !copies && next >= argc)
      break;
    if (watched) {
      const TWaitEnd end = WaitForDisk(drive, disk == 1);
      if (end == WAIT_ABORT) {
        ErrLine("Aborting due to user intervention!");
        aborted = true;
      }
      if (end != WAIT_DISK)
        break;
    } else if (disk > 1 && !WaitForKeyBetweenDisks()) {
      break;
    }
    DisksMayHaveChanged();
    const char* image = copies ? argv[optind] : patterned ? pattern.Next() : argv[next++];
    // A number wider than the pattern's run can make a name DOS would cut.
    const char* refused =
        patterned && image != nullptr
            ? Files().RefuseName(const_cast<char**>(&image), 0, drive, true, false)
            : nullptr;
    if (refused != nullptr)
      TMsg(ERR_STREAM).Str("Cannot use ").Str(image).Str(": ").Str(refused).Nl();
    if (image == nullptr || refused != nullptr) {
      aborted = true;
      break;
    }
    if (bVerbose)
      ErrLine(image);
    TDiskRecord r = {};
    r.disk = disk;
    r.image = image;
    r.format = job.format->code;
    const uint32_t before = bRead ? ReadBefore(image, *job.format) : 0;
    // A rescue into an IMD file, which has no map beside it, tells its
    // counts itself.
    TRescueTally imd = {false, 0, 0};
    job.tally = &imd;
    uint32_t started = 0, ended = 0;
    const bool clocked = ClockMs(started);
    r.outcome = ProcessImage(job, image);
    job.tally = nullptr;
    r.timed = clocked && ClockMs(ended);
    r.ms = ended - started;
    if (r.outcome == OUTCOME_DONE)
      tally.done++;
    else
      tally.failed++;
    if (bRead) {
      if (!RecordRead(r, *job.format, before, imd, tally) && r.outcome == OUTCOME_DONE) {
        // Ctrl-C may have cut the checksum or the manifest short.
        r.outcome = FileInterrupted() ? OUTCOME_ABORTED : OUTCOME_FAILED;
        tally.done--;
        tally.failed++;
      }
    } else {
      TMsg(OUT_STREAM)
          .Str("Disk ")
          .Num(disk)
          .Str(": ")
          .Str(r.outcome == OUTCOME_DONE ? "written" : "failed")
          .Nl();
      r.read = r.outcome == OUTCOME_DONE ? uint32_t(DiskSectors(*job.format)) : 0;
    }
    if (pLog != nullptr)
      LogRecord(pLog, r);
    if (r.outcome == OUTCOME_ABORTED) {
      aborted = true;
      break;
    }
    if (watched)
      WatchDisk(drive); // the disk just done is the one to see leave
  }
  TMsg(ERR_STREAM)
      .Str("Disks: ")
      .Num(tally.done)
      .Str(" done, ")
      .Num(tally.failed)
      .Str(" failed, ")
      .Num(tally.duplicated)
      .Str(" duplicated")
      .Nl();
  return aborted || tally.failed > 0 || ConOutputLost() ? EXIT_FAILED : EXIT_DONE;
}
