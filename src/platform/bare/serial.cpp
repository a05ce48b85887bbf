// SPDX-License-Identifier: MIT
#include "platform/bare/serial.h"
#include "platform/bare/ports.h"

namespace {

constexpr uint16_t COM1 = 0x3F8;
constexpr uint16_t THR = COM1 + 0; // transmit holding register (DLAB 0)
constexpr uint16_t DLL = COM1 + 0; // divisor latch, low byte (DLAB 1)
constexpr uint16_t DLM = COM1 + 1; // divisor latch, high byte (DLAB 1)
constexpr uint16_t IER = COM1 + 1; // interrupt enable
constexpr uint16_t FCR = COM1 + 2; // FIFO control
constexpr uint16_t LCR = COM1 + 3; // line control
constexpr uint16_t MCR = COM1 + 4; // modem control
constexpr uint16_t LSR = COM1 + 5; // line status

constexpr uint8_t LCR_DLAB = 0x80; // divisor latch access
constexpr uint8_t LCR_8N1 = 0x03;
constexpr uint8_t LSR_THRE = 0x20; // transmit holding register empty
constexpr uint8_t LSR_TEMT = 0x40; // transmitter empty: holding and shift registers

constexpr uint16_t DEBUG_PORT = 0xE9;

// Polls the line status until `bits` are set, for a bounded number of reads.
void WaitStatus(uint8_t bits) {
  for (uint32_t tries = 0x100000; tries != 0 && (InByte(LSR) & bits) != bits; tries--) {
  }
}

} // namespace

void SerialInit() {
  OutByte(IER, 0x00);
  OutByte(LCR, LCR_DLAB);
  OutByte(DLL, 1); // 115200 baud
  OutByte(DLM, 0);
  OutByte(LCR, LCR_8N1);
  OutByte(FCR, 0x07); // FIFOs on and emptied
  OutByte(MCR, 0x03); // DTR, RTS
}

void SerialPut(char c) {
  WaitStatus(LSR_THRE);
  OutByte(THR, uint8_t(c));
}

void SerialFlush() {
  WaitStatus(LSR_TEMT);
}

void DebugPortPut(char c) {
  OutByte(DEBUG_PORT, uint8_t(c));
}
