// SPDX-License-Identifier: MIT
// The run settings: written while the command line is scanned, checked and
// then handed to the disk operations as one job.
#ifndef VARNOK_FRONT_SETTINGS_H
#define VARNOK_FRONT_SETTINGS_H

#include <stdint.h>

extern bool bError;
extern bool bVerbose;
extern bool bRead;
extern bool bVerify;
extern bool bWrite;
extern bool bFormat;
extern bool bClear;
extern bool bInit;
extern bool bBootSector;
extern bool bRescue; // --rescue: -r reads a damaged disk whole, with a map
extern bool bVSN;
extern int16_t nDrive;        // 0 = A:, 1 = B:, -1 = not given
extern int16_t nFormat;       // format code, -1 = not given, FORMAT_AUTO = -f auto
extern int32_t lVSN;          // volume serial number, as a 32-bit pattern
extern bool bAuto;            // --auto: disk after disk, each change of disk sensed
extern int32_t lCount;        // --count: disks before an --auto run ends, 0 = no end
extern const char* pManifest; // --manifest FILE, or null for SHA256SUMS beside the images
extern const char* pLog;      // --log FILE, or null
extern int8_t nImageKind;     // --image-format, as a TImageKind; 0 = by the name
extern const char* szComment; // --comment, or null

// The format of a run without -f.
constexpr int16_t DefaultFormat = 1440;

// -f auto: each disk read or compared is of the format found on it.
constexpr int16_t FORMAT_AUTO = 0;
constexpr const char* FormatAutoWord = "auto";

// Back to the values at program start.
void ResetSettings();

#endif
