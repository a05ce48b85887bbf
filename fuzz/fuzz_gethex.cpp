// SPDX-License-Identifier: MIT
// gethex on arbitrary bytes, bytes above 127 included, checked against a
// plain reading of eight hexadecimal digits.
#include "front/front.h"
#include "unit/fakes.h"
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool IsHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string arg(reinterpret_cast<const char*>(data), size);
  arg = arg.substr(0, arg.find('\0')); // what a command-line word can hold

  // Only the console: gethex reaches nothing else.
  TFakeConsole console;
  TPlatform previous = InstallPlatform(TPlatform{nullptr, nullptr, &console, nullptr, nullptr});
  bool ok = false;
  int32_t value = gethex(arg.c_str(), ok);

  bool valid = arg.size() == 8;
  for (size_t i = 0; i < arg.size() && i < 8; i++)
    valid = valid && IsHex(static_cast<unsigned char>(arg[i]));
  if (ok != valid)
    abort();
  if (ok &&
      (uint32_t(value) != uint32_t(strtoul(arg.c_str(), nullptr, 16)) || !console.err.empty()))
    abort();
  // Every rejection says why, on standard error and nowhere else.
  if (!ok && console.err.empty())
    abort();
  if (!console.out.empty())
    abort();
  InstallPlatform(previous);
  return 0;
}
