// SPDX-License-Identifier: MIT
#include "core/bootsector.h"
#include "diskops/bootblock.h"
#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Other suites in this binary overwrite BootBlock in their fixtures; the copy
// is taken during static initialisation, before any test runs.
const std::array<byte, 512> kInitial = [] {
  std::array<byte, 512> copy{};
  std::copy(BootBlock, BootBlock + 512, copy.begin());
  return copy;
}();

std::vector<byte> Bytes(unsigned offset, unsigned count) {
  return std::vector<byte>(kInitial.begin() + offset, kInitial.begin() + offset + count);
}

std::vector<byte> Text(const std::string& text) {
  return std::vector<byte>(text.begin(), text.end());
}

// Where a sequence of bytes first occurs in the boot code (from 133h up to
// the signature), or -1.
int FindInCode(const std::vector<byte>& needle) {
  auto begin = kInitial.begin() + 0x133, end = kInitial.begin() + 0x1FE;
  auto at = std::search(begin, end, needle.begin(), needle.end());
  return at == end ? -1 : int(at - kInitial.begin());
}

TEST(BootBlockTest, HeaderFieldsHoldTheTemplateValues) {
  const struct {
    unsigned offset;
    std::vector<byte> expected;
    const char* field;
  } fields[] = {
      {BS_JUMP, {0xE9, 0x30, 0x01}, "near jump to 133h"},
      {BS_OEM, Text("Melwick."), "OEM name"},
      {BS_BPB,
       {0x00, 0x02, 0x01, 0x01, 0x00, 0x02, 0xE0, 0x00, 0x40, 0x0B, 0xF0, 0x09, 0x00, 0x12, 0x00},
       "parameter block of a 1.44 MB disk"},
      {BS_HEADS, {0x02, 0x00}, "heads"},
      {0x1C, {0, 0, 0, 0}, "hidden sectors"},
      {0x20, {0, 0, 0, 0}, "32-bit total sectors"},
      {BS_DRIVE, {0x00}, "drive number"},
      {BS_RESERVED, {0x01}, "reserved byte"},
      {BS_EXTSIG, {0x00}, "extended boot signature, not yet valid"},
      {BS_SERIAL, {0, 0, 0, 0}, "volume serial number"},
      {BS_LABEL, Text("Brondelhaus"), "volume label"},
      {BS_FSTYPE, Text("FAT     "), "file system type"},
      {BS_SIGNATURE, {0x55, 0xAA}, "boot sector signature"},
  };
  for (const auto& f : fields)
    EXPECT_EQ(Bytes(f.offset, unsigned(f.expected.size())), f.expected)
        << f.field << " at " << f.offset;
}

// The 1.44 MB disk's parameter block is the template's own: -I leaves the
// template as it is for that format.
TEST(BootBlockTest, TheParameterBlockOf1440IsTheTemplates) {
  std::array<byte, 512> laid = kInitial;
  for (unsigned i = BS_BPB; i < BS_HEADS + 2; i++)
    laid[i] = 0x5A;
  LayParameterBlock(laid.data(), *FormatOfCode(1440));
  laid[BS_BYTES_PER_SECTOR] = 0x00; // bytes per sector are no field of a format
  laid[BS_BYTES_PER_SECTOR + 1] = 0x02;
  EXPECT_EQ(laid, kInitial);
}

TEST(BootBlockTest, TextsSitAtTheirOffsetsWithZeroFillersAroundTheCode) {
  const std::string notice = "\r\n\r\nThis disk was formatted using Varnok, \r\n"
                             "a toolkit for handling floppy disks.\r\n\r\n\r\n";
  const std::string error = "\r\n\r\nError trying to boot from hard disk.Halting system!\r\n";
  ASSERT_EQ(notice.size(), 0x56u);
  ASSERT_EQ(error.size(), 0x39u);
  EXPECT_EQ(Bytes(0x3E, 0x56), Text(notice));
  EXPECT_EQ(Bytes(0xFA, 0x39), Text(error));

  // The code is 145 bytes, 133h to 1C3h, ending in the print routine's RET.
  const struct { unsigned from, to; } fillers[] = {{0x94, 0xFA}, {0x1C4, 0x1FE}};
  for (const auto& f : fillers)
    EXPECT_EQ(Bytes(f.from, f.to - f.from), std::vector<byte>(f.to - f.from, 0))
        << "filler from " << f.from << " to " << f.to;
  EXPECT_EQ(kInitial[0x1C3], 0xC3) << "the code ends right before the filler";
}

// Regression: BIOSes that start the sector with interrupts disabled (Bochs's)
// hung in the wait, as neither the tick count nor the keyboard buffer moved.
TEST(BootBlockTest, CodeEnablesInterruptsOnceTheStackIsSet) {
  EXPECT_EQ(Bytes(0x133, 12), (std::vector<byte>{
                                  0x8C, 0xC8,       // MOV AX,CS
                                  0x8E, 0xD8,       // MOV DS,AX
                                  0x8E, 0xC0,       // MOV ES,AX
                                  0x8E, 0xD0,       // MOV SS,AX
                                  0xBC, 0x00, 0x82, // MOV SP,8200h
                                  0xFB,             // STI
                              }));
  // The relocation jump (E9h rel16) lands on the copy of the instruction
  // after it, 200h bytes further on, whatever moved in front of it.
  int jump = FindInCode({0xF3, 0xA4, 0xE9});
  ASSERT_GE(jump, 0) << "REP MOVSB followed by a near jump";
  EXPECT_EQ(Bytes(unsigned(jump + 3), 2), (std::vector<byte>{0x00, 0x02}));
}

TEST(BootBlockTest, CodeAddressesEachTextInTheCopyWithItsLength) {
  // MOV BP,imm16 is BDh; MOV CX,imm16 is B9h; BX = 0007h sits between them.
  const struct {
    unsigned address, length;
  } texts[] = {{0x7E00 + 0x3E, 0x56}, {0x7E00 + 0xFA, 0x39}};
  for (const auto& t : texts) {
    int bp = FindInCode({0xBD, byte(t.address), byte(t.address >> 8)});
    int cx = FindInCode({0xB9, byte(t.length), byte(t.length >> 8)});
    ASSERT_GE(bp, 0) << "MOV BP," << std::hex << t.address;
    ASSERT_GE(cx, 0) << "MOV CX," << std::hex << t.length;
    EXPECT_EQ(Bytes(unsigned(bp + 3), 3), (std::vector<byte>{0xBB, 0x07, 0x00}))
        << "MOV BX,0007h follows";
    EXPECT_EQ(cx, bp + 6) << "the length is loaded with the address it belongs to";
    EXPECT_EQ(kInitial[unsigned(cx + 3)], 0xE8) << "then the print routine is called";
  }
}

} // namespace
