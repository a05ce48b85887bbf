// SPDX-License-Identifier: MIT
// Image files: binary streams opened, read, written and closed by name.
#ifndef VARNOK_PLATFORM_FILES_H
#define VARNOK_PLATFORM_FILES_H

#include "platform/types.h"

typedef int TFileHandle;

enum TOpenResult {
  OPEN_OK,
  OPEN_EXISTS,  // CreateNew: a file of that name exists
  OPEN_MISSING, // OpenRead: no file of that name
  OPEN_FAILED,  // any other reason; LastError() tells it
  OPEN_IS_DISK  // the file is the disk in a drive itself; LastError() says which
};

class TFiles {
public:
  // For binary reading; the file is never changed through this handle.
  virtual TOpenResult OpenRead(const char* name, TFileHandle& file) = 0;
  // For binary writing as a new file; fails with OPEN_EXISTS when one exists.
  virtual TOpenResult CreateNew(const char* name, TFileHandle& file) = 0;
  // For binary writing, creating the file or emptying it.
  virtual TOpenResult CreateOrEmpty(const char* name, TFileHandle& file) = 0;
  // An existing file for binary reading and writing in place, at offset 0,
  // neither emptied nor created; OPEN_MISSING when there is none.
  virtual TOpenResult OpenUpdate(const char* name, TFileHandle& file) = 0;
  // Reads up to `length` bytes; returns how many arrived (fewer at the end
  // of the file or on an error).
  virtual unsigned Read(TFileHandle file, PByte buffer, unsigned length) = 0;
  // Writes `length` bytes at the current offset; true when all of them were
  // taken.
  virtual bool Write(TFileHandle file, PCByte buffer, unsigned length) = 0;
  // Moves the offset of the next read or write to `offset` from the start.
  virtual bool Seek(TFileHandle file, uint32_t offset) = 0;
  // The length of the file; false when it cannot be told or passes 4 GB.
  virtual bool Size(TFileHandle file, uint32_t& size) = 0;
  // True once everything written so far is on the medium, so that a crash
  // or a pulled plug afterwards loses none of it.
  virtual bool Flush(TFileHandle file) = 0;
  // False when the system reports a failure at the close, which may be the
  // only report of a write that failed late (network file systems).
  virtual bool Close(TFileHandle file) = 0;
  // Gives the closed file `from` the name `to`, replacing a file of that
  // name so that a reader (OpenRenamed) finds either the old file or the
  // new one, whenever the program stops.
  virtual bool Rename(const char* from, const char* to) = 0;
  // Removes the closed file `name`, and what a Rename onto it that was cut
  // short kept of the old one: true once no file of that name is left,
  // also when there was none. Only the rescue, beside its map, removes
  // files; a system without it keeps this default, which removes nothing.
  virtual bool Remove(const char*) { return false; }
  // For a file that Rename replaces: opens it for reading as OpenRead
  // does, or, where a crash within a Rename onto it left no file of that
  // name, the file that the Rename was replacing.
  virtual TOpenResult OpenRenamed(const char* name, TFileHandle& file) {
    return OpenRead(name, file);
  }
  // DOS's ways for the files a run makes beside an image: an 8.3 name,
  // the image's with an extension of their own in place of its, and text
  // whose lines end in CR LF.
  virtual bool DosConventions() { return false; }
  // The system's reason for the last failed open, rename or removal, as a
  // short text.
  virtual const char* LastError() = 0;
  // Null, or why the open file is the disk in drive `drive` (0 = A:, 1 = B:)
  // itself, as a short text.
  virtual const char* DiskOf(TFileHandle file, int drive) = 0;
  // The last open, read or write that failed was cut short by Ctrl-C while
  // it waited (a FIFO, say); the Ctrl-C is then still waiting as a key.
  virtual bool Interrupted() = 0;
  // Null, or why `names[index]`, one of the image files of a run on drive
  // `drive` (0 = A:, 1 = B:), cannot be used, as a short text: asked for
  // each name in turn before any disk or file is touched. The run writes
  // the image files (`filesWritten`) or the disk (`diskWritten`), or only
  // compares. Where a file name is whatever the system takes, every name
  // can be used.
  virtual const char* RefuseName(char* const* names, int index, int drive, bool filesWritten,
                                 bool diskWritten) {
    (void)names;
    (void)index;
    (void)drive;
    (void)filesWritten;
    (void)diskWritten;
    return nullptr;
  }

protected:
  ~TFiles() = default;
};

TFiles& Files();

#endif
