// Provisional: bytes of standard input, ESC at its end.
#include "platform/linux/keyboard_linux.h"
#include <unistd.h>

TLinuxKeyboard::TLinuxKeyboard(void (*onKeyRead)(void*), void* context)
    : onKeyRead(onKeyRead), context(context) {}
TLinuxKeyboard::~TLinuxKeyboard() {}
bool TLinuxKeyboard::KeyWaiting() { return false; }
byte TLinuxKeyboard::ReadKey() {
  byte c;
  byte key = read(STDIN_FILENO, &c, 1) == 1 ? c : 27;
  onKeyRead(context);
  return key;
}
