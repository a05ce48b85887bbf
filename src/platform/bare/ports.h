// SPDX-License-Identifier: MIT
// I/O port access.
#ifndef VARNOK_PLATFORM_BARE_PORTS_H
#define VARNOK_PLATFORM_BARE_PORTS_H

#include <stdint.h>

inline void OutByte(uint16_t port, uint8_t value) {
  asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

inline uint8_t InByte(uint16_t port) {
  uint8_t value;
  asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

#endif
