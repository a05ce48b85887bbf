// SPDX-License-Identifier: MIT
#include "platform/linux/int13/drive_backend.h"
#include "platform/console.h"

void DriveSays(char letter, const std::string& line) {
  const std::string text = std::string("Drive ") + letter + ": " + line + "\n";
  ConWrite(ERR_STREAM, text.c_str(), unsigned(text.size()));
}

uint8_t TDiskCauses::NoDisk() {
  if (!noDiskSaid)
    DriveSays(letter, "no disk");
  noDiskSaid = true;
  return ST_TIMEOUT;
}

uint8_t TDiskCauses::WriteProtected() {
  if (!protectedSaid)
    DriveSays(letter, "the disk is write-protected");
  protectedSaid = true;
  return ST_WRITE_PROTECTED;
}
