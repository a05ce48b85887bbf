// SPDX-License-Identifier: MIT
#include "platform/linux/process/keydecoder.h"

namespace {

constexpr byte ESC = 27;
constexpr byte DEL = 127;
constexpr byte BACKSPACE = 8;
constexpr byte ENTER = 13;

// A sequence longer than this is no key; its start is given up on.
constexpr unsigned MaxSequence = 32;
// Numbers in a sequence saturate here; no key needs more.
constexpr unsigned MaxParam = 1000;

// The scan codes of one extended key, plain and with Shift, Ctrl or Alt held,
// as the enhanced-keyboard BIOS reports them.
struct TScanCodes {
  byte plain, shift, ctrl, alt;
};

enum TKeyId {
  K_F1,
  K_F2,
  K_F3,
  K_F4,
  K_F5,
  K_F6,
  K_F7,
  K_F8,
  K_F9,
  K_F10,
  K_F11,
  K_F12,
  K_UP,
  K_DOWN,
  K_LEFT,
  K_RIGHT,
  K_HOME,
  K_END,
  K_PGUP,
  K_PGDN,
  K_INS,
  K_DEL,
  K_NONE
};

const TScanCodes ScanCodes[K_NONE] = {
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A},
    {0x3E, 0x57, 0x61, 0x6B}, {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D},
    {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F}, {0x43, 0x5C, 0x66, 0x70},
    {0x44, 0x5D, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C},
    {0x48, 0x48, 0x8D, 0x98}, {0x50, 0x50, 0x91, 0xA0}, {0x4B, 0x4B, 0x73, 0x9B},
    {0x4D, 0x4D, 0x74, 0x9D}, {0x47, 0x47, 0x77, 0x97}, {0x4F, 0x4F, 0x75, 0x9F},
    {0x49, 0x49, 0x84, 0x99}, {0x51, 0x51, 0x76, 0xA1}, {0x52, 0x52, 0x92, 0xA2},
    {0x53, 0x53, 0x93, 0xA3},
};

// xterm's modifier parameter is 1 plus a bit set: 1 Shift, 2 Alt, 4 Ctrl.
// The BIOS knows one modifier per key; Ctrl wins over Alt over Shift.
byte ScanCode(TKeyId key, unsigned modifier) {
  const TScanCodes& codes = ScanCodes[key];
  unsigned bits = modifier > 1 ? modifier - 1 : 0;
  if (bits & 4)
    return codes.ctrl;
  if (bits & 2)
    return codes.alt;
  if (bits & 1)
    return codes.shift;
  return codes.plain;
}

// The final letter shared by CSI and SS3 sequences: cursor keys, Home, End,
// and F1 to F4.
TKeyId LetterKey(byte final) {
  switch (final) {
  case 'A':
    return K_UP;
  case 'B':
    return K_DOWN;
  case 'C':
    return K_RIGHT;
  case 'D':
    return K_LEFT;
  case 'H':
    return K_HOME;
  case 'F':
    return K_END;
  case 'P':
    return K_F1;
  case 'Q':
    return K_F2;
  case 'R':
    return K_F3;
  case 'S':
    return K_F4;
  default:
    return K_NONE;
  }
}

// The number of ESC [ n ~ (VT220 editing keys and function keys; 7 and 8
// are rxvt's Home and End).
TKeyId TildeKey(unsigned n) {
  switch (n) {
  case 1:
  case 7:
    return K_HOME;
  case 2:
    return K_INS;
  case 3:
    return K_DEL;
  case 4:
  case 8:
    return K_END;
  case 5:
    return K_PGUP;
  case 6:
    return K_PGDN;
  case 11:
    return K_F1;
  case 12:
    return K_F2;
  case 13:
    return K_F3;
  case 14:
    return K_F4;
  case 15:
    return K_F5;
  case 17:
    return K_F6;
  case 18:
    return K_F7;
  case 19:
    return K_F8;
  case 20:
    return K_F9;
  case 21:
    return K_F10;
  case 23:
    return K_F11;
  case 24:
    return K_F12;
  default:
    return K_NONE;
  }
}

// Alt with a letter or digit, which terminals send as ESC and the character.
byte AltScanCode(byte c) {
  static const char Rows[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";
  if (c >= 'A' && c <= 'Z')
    c = byte(c - 'A' + 'a');
  if (c >= 'a' && c <= 'z') {
    for (unsigned i = 0; i < sizeof(Rows) - 1; i++)
      if (byte(Rows[i]) == c)
        return byte(0x10 + i);
  }
  if (c >= '1' && c <= '9')
    return byte(0x78 + (c - '1'));
  if (c == '0')
    return 0x81;
  return 0;
}

bool IsFinal(byte b) {
  return b >= 0x40 && b <= 0x7E;
}
bool InSequence(byte b) {
  return b >= 0x20 && b <= 0x7E;
}

} // namespace

void TKeyDecoder::Put(byte code) {
  if (count == sizeof(queue))
    return; // nobody is taking the keys; the BIOS buffer overflows the same way
  queue[(head + count) % sizeof(queue)] = code;
  count++;
}

byte TKeyDecoder::Take() {
  if (count == 0)
    return 0;
  byte code = queue[head];
  head = (head + 1) % sizeof(queue);
  count--;
  return code;
}

void TKeyDecoder::Reset() {
  state = IDLE;
  params[0] = params[1] = 0;
  paramIndex = 0;
  length = 0;
  oddParams = false;
}

void TKeyDecoder::FinishCsi(byte final) {
  unsigned modifier = paramIndex >= 1 ? params[1] : 1;
  TKeyId key = K_NONE;
  if (oddParams || paramIndex > 1) {
    key = K_NONE;
  } else if (final == '~') {
    key = TildeKey(params[0]);
  } else if (final == 'Z' && paramIndex == 0 && params[0] == 0) {
    Extended(0x0F); // Shift-Tab
    return;
  } else if (params[0] <= 1) {
    key = LetterKey(final);
  }
  if (key == K_NONE)
    Unknown();
  else
    Extended(ScanCode(key, modifier));
}

void TKeyDecoder::FinishSs3(byte final) {
  // The keypad in application mode sends its keys as SS3 letters.
  if (final == 'M') {
    Put(ENTER);
    return;
  }
  if (final >= 'p' && final <= 'y') {
    Put(byte('0' + (final - 'p')));
    return;
  }
  static const char KeypadOps[] = "*+,-./"; // SS3 j to o
  if (final >= 'j' && final <= 'o') {
    Put(byte(KeypadOps[final - 'j']));
    return;
  }
  TKeyId key = oddParams ? K_NONE : LetterKey(final);
  if (key == K_NONE)
    Unknown();
  else
    Extended(ScanCode(key, params[0] != 0 ? params[0] : 1));
}

void TKeyDecoder::Feed(byte b) {
  switch (state) {
  case IDLE:
    if (b == ESC)
      state = ESCAPE;
    else if (b == 0)
      Extended(0x03); // Ctrl-@: a lone 0 would take the next key as its second code
    else
      Put(b == DEL ? BACKSPACE : b);
    return;

  case ESCAPE:
    if (b == '[') {
      state = CSI;
    } else if (b == 'O') {
      state = SS3;
    } else if (b == ESC) {
      Put(ESC); // ESC pressed twice; the second may start a sequence
    } else {
      byte scan = AltScanCode(b);
      Extended(scan); // 0 and 0 for what the BIOS has no Alt code for
      Reset();
    }
    return;

  case CONSOLE_F:
    if (!InSequence(b))
      break;
    if (b >= 'A' && b <= 'E')
      Extended(ScanCodes[K_F1 + (b - 'A')].plain);
    else
      Unknown();
    Reset();
    return;

  case CSI:
  case SS3:
    if (!InSequence(b))
      break;
    if (state == CSI && length == 0 && b == '[') {
      state = CONSOLE_F;
      return;
    }
    length++;
    if (IsFinal(b)) {
      if (state == CSI)
        FinishCsi(b);
      else
        FinishSs3(b);
      Reset();
      return;
    }
    if (b >= '0' && b <= '9') {
      unsigned& p = params[paramIndex < 2 ? paramIndex : 1];
      p = p * 10 + unsigned(b - '0');
      if (p > MaxParam)
        p = MaxParam;
    } else if (b == ';' && state == CSI) {
      paramIndex++;
      if (paramIndex > 2)
        paramIndex = 2;
    } else {
      oddParams = true; // private markers, intermediates, sub-parameters
    }
    if (length > MaxSequence) {
      Unknown();
      Reset();
    }
    return;
  }
  // A byte that cannot belong to the sequence cut it short; the sequence is
  // unknown, and the byte starts afresh.
  Unknown();
  Reset();
  Feed(b);
}

void TKeyDecoder::Expire() {
  switch (state) {
  case IDLE:
    return;
  case ESCAPE:
    Put(ESC);
    break;
  case CSI:
    if (length == 0)
      Extended(0x1A); // Alt-[
    else
      Unknown();
    break;
  case SS3:
    if (length == 0)
      Extended(0x18); // Alt-O
    else
      Unknown();
    break;
  case CONSOLE_F:
    Unknown();
    break;
  }
  Reset();
}
