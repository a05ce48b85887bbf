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

  // BIOS diskette status codes, as returned in AH.
  enum TError : int16_t {
    NO_ERROR = 0x00,
    UNKNOWN_COMMAND = 0x01,      // invalid function or parameter
    NO_ADRESS_MARK = 0x02,       // address mark not found
    WRITE_PROTECTED = 0x03,      // disk is write-protected
    SECTOR_NOT_FOUND = 0x04,     // sector not found
    RESET_UNSUCCESSFULL = 0x05,  // reset failed
    INIT_FAILURE = 0x07,         // drive parameter activity failed
    DMA_OVERFLOW = 0x08,         // DMA overrun
    DMA_SEGMENT_OVERFLOW = 0x09, // transfer crosses a 64 KB boundary
    READ_ERROR = 0x10,           // uncorrectable CRC error on read
    CRC_ERROR = 0x11,            // data error corrected
    CONTROLLER_FAILURE = 0x20,   // controller failure
    TRACK_NOT_FOUND = 0x40,      // seek failed
    DRIVE_DOESNT_RESPOND = 0x80, // time-out: drive not ready, no disk
    BIOS_FAILURE = 0xBB,         // undefined error
    UNKNOWN_ERROR = 0xFF         // sense operation failed
  };

  // Size code of a sector in its address field: 128 << code bytes.
  enum TBytesPerSector : uint8_t { B128 = 0, B256 = 1, B512 = 2, B1024 = 3 };

  // One sector address field of a track side to be formatted, in the layout
  // the BIOS format-track service reads.
  struct TFormBuffer {
    uint8_t cylinder;
    uint8_t side;
    uint8_t sector; // counted from 1
    uint8_t BytesPerSector;
  };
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

private:
  // Registers of a sector transfer (read or write) of one track side.
  static TRegs TransferRegs(uint8_t function, PByte buffer, int head, int track, int sector,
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

static_assert(sizeof(TFloppyDisk::TFormBuffer) == 4, "address fields are 4 bytes with no gap");

#endif
