// SPDX-License-Identifier: MIT
#include "platform/bare/bare_platform.h"
#include "platform/bare/ports.h"
#include "platform/bare/serial.h"

TSerialConsole::TSerialConsole() {
  SerialInit();
}

void TSerialConsole::Write(TStream, const char* text, unsigned length) {
  for (unsigned i = 0; i < length; i++) {
    if (text[i] == '\n')
      SerialPut('\r');
    SerialPut(text[i]);
  }
}

int SplitCommandLine(char* text, const char* name, char** argv, int capacity) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  int argc = 0;
  argv[argc++] = const_cast<char*>(name);
  while (*text != '\0') {
    if (blank(*text)) {
      *text++ = '\0';
      continue;
    }
    if (argc == capacity - 1)
      return -1;
    argv[argc++] = text;
    while (*text != '\0' && !blank(*text))
      text++;
  }
  argv[argc] = nullptr;
  return argc;
}

namespace {

void DebugPortText(const char* text) {
  while (*text)
    DebugPortPut(*text++);
}

} // namespace

void BareExit(int status) {
  SerialFlush();
  DebugPortText("\r\nexit status ");
  char digits[6];
  int count = 0;
  unsigned value = unsigned(status) & 0xFF;
  do {
    digits[count++] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0)
    DebugPortPut(digits[--count]);
  DebugPortText("\r\n");
  // Bochs powers off on "Shutdown" written to port 8900h, QEMU's isa-debug-exit
  // device on a write to port F4h (QEMU then exits with 2 x value + 1).
  for (const char* p = "Shutdown"; *p; p++)
    OutByte(0x8900, uint8_t(*p));
  OutByte(0xF4, uint8_t(status));
  for (;;)
    asm volatile("cli; hlt");
}
