// SPDX-License-Identifier: MIT
#include "core/msg.h"

namespace {

// Builds messages for a console stream, whose number passes through TText as a plain int.
bool ToConsole(int stream, const char* text, unsigned length) {
  ConWrite(TStream(stream), text, length);
  return true;
}

} // namespace

TMsg::TMsg(TStream stream) : TText(ToConsole, stream) {}

void ErrLine(const char* text) {
  // The temporary ends with this statement, so each call makes its own message.
  TMsg(ERR_STREAM).Str(text).Nl();
}
void ErrText(const char* text) {
  TMsg(ERR_STREAM).Str(text);
}
