// SPDX-License-Identifier: MIT
#include "platform/linux/int13/drive_backend.h"
#include "platform/console.h"

void DriveSays(char letter, const std::string& line) {
  const std::string text = std::string("Drive ") + letter + ": " + line + "\n";
  ConWrite(ERR_STREAM, text.c_str(), unsigned(text.size()));
}
