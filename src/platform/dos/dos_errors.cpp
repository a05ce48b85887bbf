// SPDX-License-Identifier: MIT
// The DOS error codes an open, create, read, write or close can give, each
// with the reason shown after the file name.
#include "platform/dos/int21.h"

namespace {

struct TErrorText {
  uint16_t code;
  const char* text;
};

constexpr TErrorText ErrorTexts[] = {
    {0x01, "Invalid function"},
    {0x02, "File not found"},
    {0x03, "Path not found"},
    {0x04, "Too many open files"},
    {0x05, "Access denied"},
    {0x06, "Invalid handle"},
    {0x08, "Insufficient memory"},
    {0x0C, "Invalid access code"},
    {0x0F, "Invalid drive"},
    {0x13, "Disk is write-protected"},
    {0x14, "Unknown unit"},
    {0x15, "Drive not ready"},
    {0x17, "Data error"},
    {0x19, "Seek error"},
    {0x1A, "Unknown media type"},
    {0x1B, "Sector not found"},
    {0x1D, "Write fault"},
    {0x1E, "Read fault"},
    {0x1F, "General failure"},
    {0x20, "Sharing violation"},
    {0x21, "Lock violation"},
    {0x22, "Invalid disk change"},
    {0x24, "Sharing buffer overflow"},
    {0x27, "Disk full"},
    {0x32, "Network request not supported"},
    {0x50, "File exists"},
    {0x52, "Cannot make directory entry"},
    {0x53, "Fail on INT 24h"},
};

char Unknown[] = "DOS error 000";

} // namespace

const char* DosErrorText(uint16_t code) {
  for (const TErrorText& e : ErrorTexts) {
    if (e.code == code)
      return e.text;
  }
  unsigned value = code & 0xFFu;
  Unknown[10] = char('0' + value / 100);
  Unknown[11] = char('0' + value / 10 % 10);
  Unknown[12] = char('0' + value % 10);
  return Unknown;
}
