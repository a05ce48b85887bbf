// SPDX-License-Identifier: MIT
// INT 13h, the diskette services of the PC BIOS, or what stands in for them:
// the function numbers, the status codes, the layout of a sector address
// field, and the rules by which a call is answered. Freestanding: this header
// builds for a 16-bit DOS program as it does for Linux.
#ifndef VARNOK_PLATFORM_BIOS_H
#define VARNOK_PLATFORM_BIOS_H

#include "core/formats.h"
#include "platform/types.h"

// Function numbers, loaded into AH. DL is the drive: 0 for A:, 1 for B:.
enum TBiosFunction : uint8_t {
  FN_RESET = 0x00,     // reset disk system
  FN_READ = 0x02,      // read sectors: AL count, CH track, CL first sector, DH head, ES:BX data
  FN_WRITE = 0x03,     // write sectors: registers as for a read
  FN_FORMAT = 0x05,    // format track: AL count, CH track, DH head, ES:BX address fields
  FN_SET_MEDIA = 0x18, // set media type for format: CH highest track, CL sectors per track
};

// Status codes, returned in AH with the carry flag set; 00h with it clear.
enum TBiosStatus : uint8_t {
  ST_OK = 0x00,                // the call succeeded
  ST_BAD_COMMAND = 0x01,       // a function it lacks, a drive it has not, a count of 0,
                               // address fields that do not fit the call, a media type
                               // the drive does not take
  ST_NO_ADDRESS_MARK = 0x02,   // no address mark on the track: an unformatted disk
  ST_WRITE_PROTECTED = 0x03,   // a write or format on a disk with its tab open
  ST_SECTOR_NOT_FOUND = 0x04,  // no sector of that number on the track side (sector 0,
                               // past the last one, a head or track the disk lacks)
  ST_RESET_FAILED = 0x05,      // the controller did not come back from its reset
  ST_INIT_FAILED = 0x07,       // the drive parameters could not be set
  ST_DMA_OVERRUN = 0x08,       // the DMA controller could not keep up
  ST_DMA_BOUNDARY = 0x09,      // the buffer crosses a 64 KB boundary of physical memory
  ST_MEDIA_UNSUPPORTED = 0x0C, // set media type: the drive does not take that media type
  ST_BAD_CRC = 0x10,           // a sector's data failed its CRC, even after retries
                               // (see "A read that answers 10h" below)
  ST_CORRECTED = 0x11,         // a data error was corrected
  ST_CONTROLLER_FAILED = 0x20, // the controller gave no sensible answer
  ST_SEEK_FAILED = 0x40,       // the head could not be moved to the track
  ST_TIMEOUT = 0x80,           // the drive did not get ready: no disk in it, door open
  ST_UNDEFINED = 0xBB,         // an error the BIOS has no code for
  ST_SENSE_FAILED = 0xFF,      // the controller's status could not be read
};

// Size code of a sector in its address field: a sector holds 128 << code
// bytes.
enum TSizeCode : uint8_t { SIZE_128 = 0, SIZE_256 = 1, SIZE_512 = 2, SIZE_1024 = 3 };

// One sector address field of a track side to be formatted, as the format
// service reads it: AL of them at ES:BX, in the order in which the sectors
// follow one another on the track.
struct TAddressField {
  uint8_t cylinder;       // track number: CH of the call
  uint8_t side;           // head number: DH of the call
  uint8_t sector;         // sector number, counted from 1
  uint8_t BytesPerSector; // a TSizeCode
};
static_assert(sizeof(TAddressField) == 4, "address fields are 4 bytes with no gap");

// What every call is checked for before the medium is touched, in this
// order; the first check that fails gives the status:
//  - DL is 0 or 1 and AH one of the functions above: else 01h;
//  - a read, write or format has AL of at least 1 and a buffer: else 01h;
//  - a read or write names head 0 or 1 and a sector from 1 on: else 04h;
//  - a set media type names one of the system's formats: else 01h; a drive
//    that cannot format that format answers 0Ch. A BIOS without the service
//    answers 01h to every media type (SeaBIOS), DOSBox's FFh: the format
//    calls that follow tell then whether the drive formats.
// Then against the geometry of the disk in the drive (a drive without a
// disk answers 80h, an unformatted disk 02h):
//  - a read or write of a track or head the disk lacks, or from a first
//    sector past the last of the track, is 04h and moves nothing;
//  - a format has AL equal to the sectors per track side of the format it
//    lays down, else 01h with no address field read; its AL address fields
//    name CH, DH, 512-byte sectors and each sector from 1 to AL once, else
//    01h; its track and head are the disk's, else 04h.
//
// Set media type and one-sided formats. Set media type names the tracks
// and the sectors per track side of a format, not its heads: the drive
// takes the double-sided format of those tracks and sectors, and a format
// call names its head, as the controller formats whichever head it is told.
// A one-sided format (160 KB, 180 KB) is that media type with only head 0
// ever formatted. So a disk that has the media type's tracks and sectors
// keeps its own heads when head 0 is formatted; a single-sided one becomes
// double-sided once its head 1 is formatted, its head 0 as it was. Any other
// disk, a blank one among them, is laid out anew: single-sided where only
// head 0 is formatted and the format has a single-sided form, else
// double-sided.
//
// A run past the last sector of the track. A read or write moves its
// sectors in order from the first one; one that reaches past the last sector
// of the track side moves the sectors up to that last one and then fails
// with 04h, as the controller stops at the first sector it cannot find.
// Nothing continues on the other side or the next track.

// A read that answers 10h. The controller checks a sector's CRC once it has
// moved the sector's bytes. So on a PC BIOS a read that answers 10h has moved
// the sectors before the one that failed and that one as it came off the
// disk, wrong somewhere: a read of one sector that answers 10h holds the
// bytes the disk gave (CrcDataHandedOver says true for the drive). Where the
// system below hands over nothing of a failed sector (Linux's floppy driver
// and USB drives answer a failed read with an error alone) the stand-in says
// false, and the buffer holds nothing of that sector.

// What INT 13h AH=08h answers in BL: the kind of drive, whatever disk is in
// it, as the CMOS has it. A drive spins at its own speed: a 1.2 MB drive at
// 360 rpm, so it reads disks of 250 kbit/s formats at 300 kbit/s.
enum TDriveType : uint8_t {
  DRIVE_UNKNOWN = 0, // the BIOS does not know the drive, or the system cannot tell
  DRIVE_360K = 1,
  DRIVE_1200K = 2,
  DRIVE_720K = 3,
  DRIVE_1440K = 4,
  DRIVE_2880K = 5, // 6 on some BIOSes
};

// The registers of one INT 13h call: loaded by the caller, AH and the carry
// flag set by the BIOS on return.
struct TRegs {
  uint8_t ah;
  uint8_t al;
  uint8_t ch;
  uint8_t cl;
  uint8_t dh;
  uint8_t dl;
  PByte esbx; // ES:BX
  bool carry; // set on return when the call failed; AH then holds the status
};

// What a drive that watches for disk changes tells of the disk in it.
enum TDiskSense : uint8_t {
  SENSE_UNKNOWN, // the drive cannot tell
  SENSE_EMPTY,   // no disk in the drive
  SENSE_SAME,    // the disk that was in it when the watch began
  SENSE_CHANGED  // a disk that went in after the watch began (after another, or none)
};

// Formats of the format table, smallest first.
struct TFormatList {
  const TFormatRow* row[FormatCount];
  int count;
};

// The layout of the disk in a drive.
struct TDiskLayout {
  uint16_t tracks;
  uint8_t heads;
  uint8_t sectors;
  // Found by the start of track 0 alone, as the kernel's floppy driver
  // finds it: formats of one data rate that differ only further on (DMF
  // and 1.44 MB) look alike there.
  bool byTrackZero;
};

class TBios {
public:
  virtual void Int13(TRegs& regs) = 0;
  // The layout of the disk in drive `drive`, where the drive can tell it
  // without a transfer: false when it cannot, or has no formatted disk. A
  // PC BIOS has no such service: there the disk shows itself only by what
  // reads and writes answer.
  virtual bool DiskLayout(uint8_t drive, TDiskLayout& layout) {
    (void)drive;
    (void)layout;
    return false;
  }
  // The formats drive `drive` can lay down, where it tells them (a USB
  // floppy drive lists them): false when it cannot. A PC BIOS has no such
  // service: there a refused media type is all there is to know.
  virtual bool DriveFormats(uint8_t drive, TFormatList& list) {
    (void)drive;
    (void)list;
    return false;
  }
  // The run works on disks of `format` from now on. A PC BIOS reads how
  // many sectors a track side has, and the gaps between them, from its
  // diskette parameter table (INT 1Eh), which knows no format of more
  // sectors than its drives' own: for such a format the program gives it a
  // table of its own, as DOS does for such disks.
  virtual void UseFormat(const TFormatRow& format) { (void)format; }
  // The user has had the chance to change disks: the next call on each drive
  // finds out which disk is in it. A PC BIOS learns this from the drive's
  // change line and needs no telling.
  virtual void DisksMayHaveChanged() {}
  // Begins a watch on drive `drive`: the disk in it now (or none) is the one
  // seen. False when the drive cannot tell a disk change.
  virtual bool WatchDisk(uint8_t drive) {
    (void)drive;
    return false;
  }
  // The disk in drive `drive` against the one seen when the watch began.
  // Cheap enough to be asked a few times a second.
  virtual TDiskSense SenseDisk(uint8_t drive) {
    (void)drive;
    return SENSE_UNKNOWN;
  }
  // The kind of drive `drive` is, a TDriveType: what INT 13h AH=08h answers
  // in BL, or DRIVE_UNKNOWN. A drive behind the system may tell it only once
  // a call has reached it.
  virtual uint8_t DriveType(uint8_t drive) {
    (void)drive;
    return DRIVE_UNKNOWN;
  }
  // A read of drive `drive` that answers 10h has handed over the bytes of
  // the sector whose CRC failed (see "A read that answers 10h" above).
  virtual bool CrcDataHandedOver(uint8_t drive) {
    (void)drive;
    return false;
  }

protected:
  ~TBios() = default;
};

// Makes one INT 13h call through the installed BIOS.
void Int13(TRegs& regs);

// Only the hosted program's BIOS stand-in can answer DiskLayout; on a PC
// BIOS (the 16-bit programs) it always says false.
constexpr bool LayoutKnowable = __STDC_HOSTED__ != 0;

// Asks the installed BIOS for the layout of the disk in a drive.
bool DiskLayout(uint8_t drive, TDiskLayout& layout);

// Asks the installed BIOS which formats a drive can lay down.
bool DriveFormats(uint8_t drive, TFormatList& list);

// Tells the installed BIOS the format of the disks that follow.
void UseFormat(const TFormatRow& format);

// Tells the installed BIOS that the user may have changed disks: called at
// the prompt between two disks, the only moment at which a change is due.
void DisksMayHaveChanged();

// The watch for disk changes of the installed BIOS.
bool WatchDisk(uint8_t drive);
TDiskSense SenseDisk(uint8_t drive);

// The kind of drive and its 10h answers, of the installed BIOS.
uint8_t DriveType(uint8_t drive);
bool CrcDataHandedOver(uint8_t drive);

#endif
