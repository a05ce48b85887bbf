// SPDX-License-Identifier: MIT
// The DOS program; the start-up calls main() with nothing, and its result is
// the exit code.
#include "front/front.h"
#include "platform/dos/dos_platform.h"

int main() {
  TDosPlatform platform;
  const TDosArguments& arguments = platform.Arguments();
  return VarnokMain(arguments.argc, arguments.argv);
}
