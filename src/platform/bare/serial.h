// SPDX-License-Identifier: MIT
// The first serial port (COM1) and the debug port E9h of emulated PCs.
#ifndef VARNOK_PLATFORM_BARE_SERIAL_H
#define VARNOK_PLATFORM_BARE_SERIAL_H

#include <stdint.h>

// 115200 baud, 8 data bits, no parity, one stop bit.
void SerialInit();
// Waits until the transmitter takes the byte, but not forever: a PC
// without the port must not hang the program.
void SerialPut(char c);
// Waits until the last byte has left the transmitter, so that a power-off
// right afterwards loses nothing.
void SerialFlush();
// Port E9h: Bochs and QEMU show what is written there; a PC ignores it.
void DebugPortPut(char c);

#endif
