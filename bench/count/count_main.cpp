// SPDX-License-Identifier: MIT
// The program with a counter in front of the INT 13h stand-in. At exit it
// prints one line to standard error:
//   int13: <total> calls; 00h <n> 02h <n> 03h <n> 05h <n> 18h <n> other <n>
#include "front/front.h"
#include "platform/linux/process/linux_platform.h"
#include "platform/platform.h"
#include <cstdio>
#include <cstdlib>

namespace {

class TCountingBios final : public TBios {
public:
  void Int13(TRegs& regs) override {
    calls[regs.ah]++;
    inner->Int13(regs);
  }
  TBios* inner = nullptr;
  unsigned long calls[256] = {};
};

TCountingBios Counter;

void PrintCounts() {
  unsigned long total = 0;
  for (unsigned long n : Counter.calls)
    total += n;
  const unsigned long named = Counter.calls[0x00] + Counter.calls[0x02] + Counter.calls[0x03] +
                              Counter.calls[0x05] + Counter.calls[0x18];
  std::fprintf(stderr, "int13: %lu calls; 00h %lu 02h %lu 03h %lu 05h %lu 18h %lu other %lu\n",
               total, Counter.calls[0x00], Counter.calls[0x02], Counter.calls[0x03],
               Counter.calls[0x05], Counter.calls[0x18], total - named);
}

} // namespace

int main(int argc, char** argv) {
  TLinuxPlatform platform;
  TPlatform installed = InstallPlatform(TPlatform{});
  Counter.inner = installed.bios;
  installed.bios = &Counter;
  InstallPlatform(installed);
  std::atexit(PrintCounts);
  return VarnokMain(argc, argv);
}
