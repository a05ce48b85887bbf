// SPDX-License-Identifier: MIT
// Builds one message from texts and numbers and hands it to the console in
// a single write, so that lines of standard output and standard error keep
// their order.
#ifndef VARNOK_CORE_MSG_H
#define VARNOK_CORE_MSG_H

#include "platform/console.h"
#include "platform/text.h"

// A text for one console stream.
class TMsg : public TText {
public:
  explicit TMsg(TStream stream);
};

// Shorthands for the common case of one fixed text.
void ErrLine(const char* text); // the text and a newline, on standard error
void ErrText(const char* text); // the text as it stands, on standard error

#endif
