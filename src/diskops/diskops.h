// SPDX-License-Identifier: MIT
// The whole-disk operations. Each takes the drive and the format from the
// run settings, prints its own messages and returns true on success.
#ifndef VARNOK_DISKOPS_DISKOPS_H
#define VARNOK_DISKOPS_DISKOPS_H

#include "floppy/fdisk.h"
#include <stdint.h>

// Geometry of a format code; false (and nothing stored) for a code the
// format table lacks.
bool GetParameter(int16_t nFormat, int16_t& tracks, int16_t& sectors);

bool DoRead(const char* filename);
bool DoWrite(const char* filename);
bool DoVerify(const char* filename);
bool DoFormat(bool ReallyFormat);
bool DoInit();

// Set by DoRead, DoWrite and DoRescue when they refused the image file (it
// is the disk in the drive itself, or its rescue map does not fit it) and
// said why: nothing was moved, and no comparison follows.
extern bool bImageRefused;

// Formats (ReallyFormat) or clears one track side of an already prepared
// drive; prints its own message when it fails.
bool DoFormatOneTrack(TFloppyDisk* FormatDisk, bool ReallyFormat, int sectors, int track, int head);

// Prints one line per sector whose 512 bytes differ between the buffers.
void Compare(int track, int sectors, PCByte VerifyBuffer, PCByte DiskBuffer);

#endif
