// SPDX-License-Identifier: MIT
// The INT 13h stand-in on a virtual diskette: an arbitrary file (its size,
// its boot sector, its permission) as the disk in drive A:, and arbitrary
// register values for a few calls. A fresh stand-in for every input, and a
// fresh file.
//
// Input:
//   0     bit 0: the file is not there (a blank disk); bit 1: it is
//         read-only; bit 2: drive B: is bound to it too, else B: is empty
//   1     the size: 0 to 5 the formats' sizes (0 = 360 KB), 6 an empty file,
//         7 to 255 that many sectors and bytes 2-3 more bytes
//   2, 3  extra bytes of a damaged disk's size, little-endian
//   4     how many bytes of boot sector follow (up to 255)
//   ...   the boot sector's first bytes, then calls of 7 bytes each: AH, AL,
//         CH, CL, DH, DL and a mode (bit 0: no buffer; bit 1: address fields
//         from the input rather than those of a proper format; bit 2: the
//         user may have changed disks before the call)
#include "guarded_buffer.h"
#include "platform/linux/int13/bios_linux.h"
#include "platform/linux/int13/drive_backend.h"
#include "platform/platform.h"
#include "scratch_folder.h"
#include "unit/fakes.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string Folder;
const off_t Sizes[] = {368640, 737280, 1228800, 1474560, 2949120};
const size_t MaxCalls = 12;
TGuardedBuffer<255 * 512> Buffer; // one for every call of the run
std::string Bindings[DRIVE_COUNT];

TDriveBackend* Bind(int drive, void*) {
  const std::string& path = Bindings[drive];
  return path.empty() ? MakeEmptyDrive() : MakeVirtualDiskette(path.c_str(), DriveLetter(drive));
}

} // namespace

// The disk file lives in the scratch folder, in memory. That is under /dev,
// where a binding would name a real drive, so the drives are bound here
// rather than through the environment.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Folder = MakeScratchFolder("vdisk");
  atexit([] {
    const std::string path = Folder + "/disk.img";
    chmod(path.c_str(), 0644);
    unlink(path.c_str());
    rmdir(Folder.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5)
    return 0;
  const uint8_t flags = data[0], sizeCode = data[1];
  const size_t bootBytes = std::min<size_t>(data[4], size - 5);
  const uint8_t* boot = data + 5;
  const uint8_t* calls = boot + bootBytes;
  const size_t callCount = std::min(MaxCalls, (size - 5 - bootBytes) / 7);

  const std::string path = Folder + "/disk.img";
  unlink(path.c_str());
  const bool present = !(flags & 1);
  const bool readOnly = present && (flags & 2);
  off_t bytes = 0;
  if (present) {
    bytes = sizeCode < 5    ? Sizes[sizeCode]
            : sizeCode == 6 ? 0
                            : off_t(sizeCode) * 512 + (data[2] | data[3] << 8);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, bytes) != 0)
      abort();
    if (pwrite(fd, boot, std::min<size_t>(bootBytes, size_t(bytes)), 0) < 0)
      abort();
    close(fd);
    if (readOnly)
      chmod(path.c_str(), 0444);
  }
  Bindings[0] = path;
  Bindings[1] = flags & 4 ? path : "";

  // The stand-in reports an unusable binding on the console.
  TFakeConsole console;
  TPlatform previous = InstallPlatform(TPlatform{nullptr, nullptr, &console, nullptr, nullptr});
  {
    TLinuxBios bios(Bind, nullptr);
    for (size_t i = 0; i < callCount; i++) {
      const uint8_t* c = calls + 7 * i;
      const uint8_t mode = c[6];
      // A buffer of exactly what the call may move, so that any access
      // beyond it is caught.
      const bool format = c[0] == 0x05;
      byte* buffer = Buffer.Open(std::max<size_t>(1, size_t(c[1]) * (format ? 4 : 512)), 0);
      if (format) {
        for (unsigned k = 0; k < c[1]; k++) {
          byte field[4] = {c[2], c[4], byte(k + 1), 2};
          memcpy(&buffer[4 * k], field, 4);
        }
        if (mode & 2)
          for (size_t k = 0; k < Buffer.Length(); k++)
            buffer[k] = data[k % size];
      }
      if (mode & 4)
        bios.DisksMayHaveChanged();
      TRegs regs = {c[0], c[1], c[2], c[3], c[4], c[5], mode & 1 ? nullptr : buffer, false};
      bios.Int13(regs);
      if (regs.carry != (regs.ah != 0))
        abort();
      // A write-protected disk takes no write and no format.
      if (readOnly && !regs.carry && (c[5] == 0 || (c[5] == 1 && (flags & 4))) &&
          (c[0] == 0x03 || c[0] == 0x05))
        abort();
      // A blank disk has no sector to read before it is formatted.
      if (!present && c[0] == 0x02 && !regs.carry && access(path.c_str(), F_OK) != 0)
        abort();
    }
  }
  InstallPlatform(previous);

  // A read-only file still holds what it was made with: its boot sector's
  // bytes and zeros.
  if (readOnly) {
    static std::vector<byte> after, made;
    made.assign(size_t(bytes), 0);
    std::copy_n(boot, std::min<size_t>(bootBytes, made.size()), made.begin());
    int fd = open(path.c_str(), O_RDONLY);
    after.resize(size_t(lseek(fd, 0, SEEK_END)));
    if (pread(fd, after.data(), after.size(), 0) != ssize_t(after.size()))
      abort();
    close(fd);
    if (after != made)
      abort();
    chmod(path.c_str(), 0644);
  }
  return 0;
}
