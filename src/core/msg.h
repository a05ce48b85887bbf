// SPDX-License-Identifier: MIT
// Builds one message from texts and numbers and hands it to the console in
// a single write, so that lines of standard output and standard error keep
// their order.
#ifndef VARNOK_CORE_MSG_H
#define VARNOK_CORE_MSG_H

#include "platform/console.h"
#include <stdint.h>

class TMsg {
public:
  explicit TMsg(TStream stream) : stream(stream), length(0) {}
  ~TMsg() { Send(); }
  TMsg(const TMsg&) = delete;
  TMsg& operator=(const TMsg&) = delete;

  TMsg& Str(const char* text);
  TMsg& Chr(char c);
  TMsg& Num(int32_t value); // decimal, no leading zeros or blanks
  TMsg& Nl() { return Chr('\n'); }
  // Hands over what is built so far; the destructor does it too.
  void Send();

private:
  TStream stream;
  unsigned length;
  char text[200];
};

// Shorthands for the common case of one fixed text.
void ErrLine(const char* text); // the text and a newline, on standard error
void ErrText(const char* text); // the text as it stands, on standard error

#endif
