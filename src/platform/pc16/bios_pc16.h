// SPDX-License-Identifier: MIT
// INT 13h of the PC's own BIOS, called directly in real mode.
#ifndef VARNOK_PLATFORM_PC16_BIOS_PC16_H
#define VARNOK_PLATFORM_PC16_BIOS_PC16_H

#include "platform/bios.h"

class TPc16Bios final : public TBios {
public:
  // ES:BX is the program's own segment and the buffer's offset in it. The
  // first call that fails on a drive the BIOS does not know (each BIOS
  // answers it with a status of its own) says so on standard error.
  void Int13(TRegs& regs) override;
  // A format of more sectors per track side than the BIOS's diskette
  // parameter table names (21, on a PC whose table names 18) gets a table of
  // the program's own: the BIOS's, with the format's sectors, gap and
  // formatting gap (where the vector points at no table of 512-byte
  // sectors, that of an AT's 1.44 MB drive). INT 1Eh points at it for each call of the BIOS's
  // diskette services, and at the BIOS's own again as soon as the call
  // returns: whatever ends the program between two calls (its own end, a
  // Ctrl-C, DOS's critical-error handler) finds the vector as it was, and
  // DOS's own disk accesses in between go by its own table.
  void UseFormat(const TFormatRow& format) override { run = &format; }
  // Where INT 13h 15h says the drive has a change line (AH=02h): the line
  // goes active when the door opens, and only a seek with a disk in the
  // drive resets it, so an active line is followed by a verify of one
  // sector, which seeks; the line still active then means an empty drive.
  // BIOSes of drives without the line answer 01h, and DOSBox's, Bochs's and
  // SeaBIOS's answer so for every diskette drive.
  bool WatchDisk(uint8_t drive) override;
  TDiskSense SenseDisk(uint8_t drive) override;
  uint8_t DriveType(uint8_t drive) override;
  // The controller moves a sector's bytes before it checks their CRC.
  bool CrcDataHandedOver(uint8_t) override { return true; }

private:
  uint8_t asked = 0;   // drives whose parameters were asked for, a bit each
  uint8_t changed = 0; // watched drives whose line went active since the watch began
  const TFormatRow* run = nullptr;
  byte table[11]; // the program's diskette parameter table
};

#endif
