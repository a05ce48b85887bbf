// SPDX-License-Identifier: MIT
// The INT 13h dispatcher: decodes the registers once, rejects what no drive
// could take, and hands the request to the backend bound to the drive.
#include "platform/linux/bios_linux.h"
#include "floppy/fdisk.h"
#include "platform/linux/drive_backend.h"
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

typedef TFloppyDisk T;

enum TFunction : uint8_t {
  FN_RESET = 0x00,
  FN_READ = 0x02,
  FN_WRITE = 0x03,
  FN_FORMAT = 0x05,
  FN_SET_MEDIA = 0x18,
};

const int DriveCount = 2; // A: and B:

struct TDriveBinding {
  const char* variable;
  const char* device; // the binding when the variable is unset
  char letter;
};

const TDriveBinding Bindings[DriveCount] = {
    {"VARNOK_DRIVE_A", "/dev/fd0", 'A'},
    {"VARNOK_DRIVE_B", "/dev/fd1", 'B'},
};

// One call, as decoded from the registers.
struct TCall {
  uint8_t function; // AH
  uint8_t drive;    // DL
  TDiskRequest request;
};

TCall Decode(const TRegs& regs) {
  return TCall{regs.ah, regs.dl, TDiskRequest{regs.al, regs.ch, regs.cl, regs.dh, regs.esbx}};
}

// What the BIOS itself refuses before any drive is involved.
uint8_t Check(const TCall& call) {
  if (call.drive >= DriveCount)
    return T::UNKNOWN_COMMAND;
  switch (call.function) {
  case FN_RESET:
  case FN_SET_MEDIA:
    return T::NO_ERROR;
  case FN_READ:
  case FN_WRITE:
  case FN_FORMAT:
    // Nothing to move, or nowhere to move it: a parameter no drive takes.
    return call.request.count == 0 || call.request.buffer == nullptr ? T::UNKNOWN_COMMAND
                                                                     : T::NO_ERROR;
  default:
    return T::UNKNOWN_COMMAND;
  }
}

// The Linux floppy device nodes stand for real drives even where they are
// missing: a virtual diskette there would create a plain file under /dev.
bool IsFloppyNode(const char* path) {
  for (const TDriveBinding& b : Bindings)
    if (strcmp(path, b.device) == 0)
      return true;
  return false;
}

TDriveBackend* Bind(int drive) {
  const TDriveBinding& binding = Bindings[drive];
  const char* path = getenv(binding.variable);
  if (path == nullptr)
    path = binding.device;
  if (*path == '\0')
    return MakeEmptyDrive();
  struct stat st;
  if (IsFloppyNode(path) || (stat(path, &st) == 0 && S_ISBLK(st.st_mode)))
    return MakeFloppyDevice(path, binding.letter);
  return MakeVirtualDiskette(path, binding.letter);
}

uint8_t Dispatch(TDriveBackend& backend, const TCall& call) {
  switch (call.function) {
  case FN_RESET:
    return backend.Reset();
  case FN_READ:
    return backend.Read(call.request);
  case FN_WRITE:
    return backend.Write(call.request);
  case FN_FORMAT:
    return backend.Format(call.request);
  case FN_SET_MEDIA: // CH: the highest track number, CL: sectors per track
    return backend.SetMedia(call.request.track, call.request.sector);
  }
  return T::UNKNOWN_COMMAND; // Check let no other function through
}

} // namespace

TLinuxBios::TLinuxBios() : drives{nullptr, nullptr} {}

TLinuxBios::~TLinuxBios() {
  for (TDriveBackend* drive : drives)
    delete drive;
}

void TLinuxBios::Int13(TRegs& regs) {
  const TCall call = Decode(regs);
  uint8_t status = Check(call);
  if (status == T::NO_ERROR) {
    TDriveBackend*& drive = drives[call.drive];
    if (drive == nullptr)
      drive = Bind(call.drive);
    status = Dispatch(*drive, call);
  }
  regs.ah = status;
  regs.carry = status != T::NO_ERROR;
}

void TLinuxBios::MediaMayHaveChanged() {
  for (TDriveBackend* drive : drives)
    if (drive != nullptr)
      drive->MediaMayHaveChanged();
}
