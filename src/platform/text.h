// SPDX-License-Identifier: MIT
// Builds text from pieces and numbers in a small buffer and hands it to a
// sink a buffer-full at a time: a console stream, a file, the option
// scanner's messages. Knows nothing of where the text goes, so that every
// layer can build with it.
#ifndef VARNOK_PLATFORM_TEXT_H
#define VARNOK_PLATFORM_TEXT_H

#include <stdint.h>

// Takes a piece of text for `channel` (a stream number, a file handle: the
// sink's to choose); false when it was not taken whole.
typedef bool (*TTextSink)(int channel, const char* text, unsigned length);

class TText {
public:
  TText(TTextSink sink, int channel);
  ~TText() { Send(); }
  TText(const TText&) = delete;
  TText& operator=(const TText&) = delete;

  TText& Str(const char* text);
  TText& Chr(char c);
  TText& Num(int32_t value);  // decimal, no leading zeros or blanks
  TText& Hex(uint32_t value); // "0x" and eight upper-case hexadecimal digits
  TText& Nl() { return Chr('\n'); }
  // Hands over what is built so far; the destructor does it too. False once
  // the sink has refused any piece of this text.
  bool Send();

private:
  TTextSink sink;
  int channel;
  unsigned length;
  bool ok;
  char text[200];
};

#endif
