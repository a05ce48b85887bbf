// SPDX-License-Identifier: MIT
#include "front/front.h"
#include "platform/linux/process/linux_platform.h"

int main(int argc, char** argv) {
  TLinuxPlatform platform;
  return VarnokMain(argc, argv);
}
