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
  OPEN_FAILED   // any other reason; LastError() tells it
};

class TFiles {
public:
  // For binary reading; the file is never changed through this handle.
  virtual TOpenResult OpenRead(const char* name, TFileHandle& file) = 0;
  // For binary writing as a new file; fails with OPEN_EXISTS when one exists.
  virtual TOpenResult CreateNew(const char* name, TFileHandle& file) = 0;
  // For binary writing, creating the file or emptying it.
  virtual TOpenResult CreateOrEmpty(const char* name, TFileHandle& file) = 0;
  // Reads up to `length` bytes; returns how many arrived (fewer at the end
  // of the file or on an error).
  virtual unsigned Read(TFileHandle file, PByte buffer, unsigned length) = 0;
  // Appends `length` bytes; true when all of them were taken.
  virtual bool Write(TFileHandle file, PCByte buffer, unsigned length) = 0;
  virtual void Close(TFileHandle file) = 0;
  // The system's reason for the last failed open, as a short text.
  virtual const char* LastError() = 0;

protected:
  ~TFiles() = default;
};

TFiles& Files();

#endif
