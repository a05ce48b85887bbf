// SPDX-License-Identifier: MIT
// What the backends of device nodes (the floppy driver's, a USB floppy
// drive's, another block device's) share: the node opened for direct
// transfers, sectors moved through aligned memory, writes refused on a
// mounted or write-protected disk, and the drive's one-line messages, each
// said once (an empty drive and a write-protected disk once per disk). A
// subclass adds only what its kind of drive alone knows.
#ifndef VARNOK_PLATFORM_LINUX_INT13_DEVICE_NODE_H
#define VARNOK_PLATFORM_LINUX_INT13_DEVICE_NODE_H

#include "platform/linux/int13/drive_backend.h"
#include "platform/linux/int13/errno_status.h"
#include "platform/linux/int13/mounts.h"
#include "platform/linux/process/posix_io.h"
#include <string>

// Memory for transfers of up to `sectors` sectors with O_DIRECT, which wants
// it aligned; the callers' buffers need not be.
class TBounceBuffer {
public:
  explicit TBounceBuffer(unsigned sectors);
  ~TBounceBuffer();
  TBounceBuffer(const TBounceBuffer&) = delete;
  TBounceBuffer& operator=(const TBounceBuffer&) = delete;

  // False when the memory could not be had.
  bool Ok() const { return memory != nullptr; }
  // A whole transfer through the buffer, as ReadFullAt and WriteFullAt;
  // `data` gets only a read that moved all `length` bytes.
  TIoResult ReadAt(int fd, PByte data, size_t length, off_t at);
  TIoResult WriteAt(int fd, PCByte data, size_t length, off_t at);

private:
  PByte memory;
};

class TDeviceNode : public TDriveBackend {
public:
  ~TDeviceNode() override;
  TDeviceNode(const TDeviceNode&) = delete;
  TDeviceNode& operator=(const TDeviceNode&) = delete;

  // Once the drive is ready: the layout of its disk, or why none; a drive
  // found empty says so.
  uint8_t Geometry(TGeometry& g) override;
  uint8_t FormatGeometry(unsigned sectors, TGeometry& g) override;
  // One pread or pwrite per run, so that the drive moves a whole track side
  // in one go. A short transfer stopped at a failing sector; going on from
  // there brings its error. The device may end before the geometry does.
  // A write-protected disk says so.
  uint8_t ReadRun(const TRun& run, PByte data) override;
  uint8_t WriteRun(const TRun& run, PCByte data) override;
  // Refused on a mounted disk, on a node that formats nothing and on one
  // open for reading only; else FormatTrackSide. A write-protected disk
  // says so.
  uint8_t FormatSide(const TGeometry& g, uint8_t track, uint8_t head) final;
  void DiskMayHaveChanged() override {
    Close();
    mounts.Forget();
    causes.DiskMayHaveChanged();
  }

protected:
  // The node at `path` of drive `letter`, for runs of up to `maxSectors`
  // sectors; the members of `groups` may use such nodes.
  TDeviceNode(const char* path, char letter, unsigned maxSectors, const char* groups);

  // The status of a failed call for `kind`, with errno `error`.
  virtual uint8_t Failed(TRequest kind, int error) = 0;
  // The status of a run that moved less than asked.
  virtual uint8_t TransferFailed(TRequest kind, int error) { return Failed(kind, error); }
  // Opens the node unless it is open, and learns what disk is in it.
  virtual uint8_t Ready() = 0;
  // ST_OK when Layout() describes the disk in the drive, else why not.
  virtual uint8_t DiskStatus() = 0;
  // The layout of the disk that a run is addressed in: the one Geometry
  // reported last.
  virtual TGeometry Layout() const = 0;
  // The geometry that formats lay down, as FormatGeometry reports it.
  virtual uint8_t FormatLayout(TGeometry& g) = 0;
  // ST_OK for a node that can format, else the refusal.
  virtual uint8_t Formattable() { return ST_OK; }
  // Lays down one track side of `g` on the node open for writing.
  virtual uint8_t FormatTrackSide(const TGeometry& g, uint8_t track, uint8_t head) = 0;
  // Opens the node with O_DIRECT, so that every call reaches the drive at
  // once and its outcome comes back with it, instead of a write failing
  // later out of the page cache. Opened for reading and writing, or, when
  // writing is refused (EROFS for a write-protected disk, EACCES or EPERM
  // for a user who may only read), for reading, with that errno in
  // `writeRefusal` (else 0). The descriptor, or -1 with errno.
  virtual int OpenNode();
  // An errno of the opening that means only that no disk is in the drive:
  // not reported.
  virtual bool NoDisk(int error) const;
  // What is learnt from the node just opened; it may refuse writing.
  virtual void Opened() {}
  // Forgets what is known of the disk: the node was closed.
  virtual void Forget() {}
  // True when the drive was found to hold no disk, at the opening that
  // failed last or by what the drive told.
  virtual bool FoundEmpty() const { return fd < 0 && NoDisk(openError); }
  // `status`, said as "no disk" when it is a timeout of a drive found empty.
  uint8_t Explained(uint8_t status);

  // Opens the node: ST_OK, or the status of the failure, reported once
  // unless it means an empty drive.
  uint8_t Open();
  void Close();
  uint8_t RefuseIfMounted() { return mounts.Refuse(path, letter); }
  bool Writable() const { return writeRefusal == 0; }
  void Say(const std::string& line) { DriveSays(letter, line); }
  void SayOnce(bool& said, const std::string& line);

  const std::string path;
  const char letter;
  int fd = -1;
  int writeRefusal = 0; // why fd is open for reading only: EROFS, EACCES, EPERM; else 0
  int openError = 0;    // of the last opening that failed
  TMountCheck mounts;
  TDiskCauses causes;

private:
  // ST_OK for a write or format on a node open for writing; on one open
  // for reading only, the refusal by the disk's write protection or by the
  // node's permissions.
  uint8_t RefuseUnlessWritable(TRequest kind);
  // `status` of a write or format, said as write protection when it is.
  uint8_t Protected(uint8_t status) {
    return status == ST_WRITE_PROTECTED ? causes.WriteProtected() : status;
  }
  void ReportAccess(int error, const char* what);
  uint8_t Transfer(TRequest kind, const TRun& run, PByte in, PCByte out);

  const char* const groups;
  bool openReported = false; // a refused access or a failed opening was said
  TBounceBuffer bounce;
};

#endif
