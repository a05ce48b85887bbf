// SPDX-License-Identifier: MIT
// One diskette drive, reached through the BIOS diskette services (INT 13h).
// Each operation is exactly one BIOS call; it returns true when that call
// failed and keeps the BIOS status byte of the call. Nothing here prints,
// retries or checks an argument: that is left to the callers.
#ifndef VARNOK_FLOPPY_FDISK_H
#define VARNOK_FLOPPY_FDISK_H

#include "platform/bios.h"
#include <stdint.h>

class TFloppyDisk {
public:
  enum TDrive : int16_t {
    FD0 = 0, // drive A:
    FD1 = 1  // drive B:
  };

  // The BIOS diskette status codes (platform/bios.h), under the names the
  // disk operations know them by.
  enum TError : int16_t {
    NO_ERROR = ST_OK,
    UNKNOWN_COMMAND = ST_BAD_COMMAND,
    NO_ADRESS_MARK = ST_NO_ADDRESS_MARK,
    WRITE_PROTECTED = ST_WRITE_PROTECTED,
    SECTOR_NOT_FOUND = ST_SECTOR_NOT_FOUND,
    RESET_UNSUCCESSFULL = ST_RESET_FAILED,
    INIT_FAILURE = ST_INIT_FAILED,
    DMA_OVERFLOW = ST_DMA_OVERRUN,
    DMA_SEGMENT_OVERFLOW = ST_DMA_BOUNDARY,
    READ_ERROR = ST_BAD_CRC,
    CRC_ERROR = ST_CORRECTED,
    CONTROLLER_FAILURE = ST_CONTROLLER_FAILED,
    TRACK_NOT_FOUND = ST_SEEK_FAILED,
    DRIVE_DOESNT_RESPOND = ST_TIMEOUT,
    BIOS_FAILURE = ST_UNDEFINED,
    UNKNOWN_ERROR = ST_SENSE_FAILED
  };

  // Size code of a sector in its address field: 128 << code bytes.
  enum TBytesPerSector : uint8_t {
    B128 = SIZE_128,
    B256 = SIZE_256,
    B512 = SIZE_512,
    B1024 = SIZE_1024
  };

  // One sector address field of a track side to be formatted.
  typedef TAddressField TFormBuffer;
  typedef TFormBuffer* PFormBuffer;

  explicit TFloppyDisk(TDrive aDrive) : driveno(aDrive), driveerror(NO_ERROR) {}

  bool Init();
  bool SetMedia(int tracks, int sectors);
  bool ReadSector(PByte buffer, int head, int track, int sector, int count);
  bool WriteSector(PByte buffer, int head, int track, int sector, int count);
  bool Format1Track(PFormBuffer entries, int head, int track, int sectors);

  // The status of the last operation: NO_ERROR, or the status byte the
  // BIOS returned, also one that has no name above.
  TError LastError() const { return driveerror; }
  TDrive Drive() const { return driveno; }

private:
  // Registers of a sector transfer (read or write) of one track side.
  static TRegs TransferRegs(TBiosFunction function, PByte buffer, int head, int track, int sector,
                            int count) {
    TRegs regs = {};
    regs.ah = function;
    regs.al = uint8_t(count);
    regs.ch = uint8_t(track);
    regs.cl = uint8_t(sector);
    regs.dh = uint8_t(head);
    regs.esbx = buffer;
    return regs;
  }

  // Makes the call and keeps its status.
  bool Call(TRegs& regs) {
    regs.dl = uint8_t(driveno);
    Int13(regs);
    driveerror = regs.carry ? TError(regs.ah) : NO_ERROR;
    return regs.carry;
  }

  TDrive driveno;
  TError driveerror;
};

#endif
