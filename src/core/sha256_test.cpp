// SPDX-License-Identifier: MIT
// The core's SHA-256, which the 16-bit programs use, against the library the
// Linux program uses, on the same data.
#include "core/sha256.h"
#include "platform/sha256.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::string CoreHex(const std::vector<byte>& data, unsigned piece) {
  TSha256 sha;
  for (size_t at = 0; at < data.size(); at += piece)
    sha.Add(data.data() + at, unsigned(std::min<size_t>(piece, data.size() - at)));
  byte digest[Sha256Bytes];
  sha.End(digest);
  char hex[65];
  Sha256Hex(digest, hex);
  return hex;
}

std::string LibraryHex(const std::vector<byte>& data) {
  TSha256Engine& engine = Sha256Engine();
  engine.Begin();
  engine.Add(data.data(), unsigned(data.size()));
  byte digest[32];
  engine.End(digest);
  char hex[65];
  Sha256Hex(digest, hex);
  return hex;
}

TEST(Sha256, KnownDigests) {
  const std::string abc = "abc";
  EXPECT_EQ(CoreHex(std::vector<byte>(abc.begin(), abc.end()), 64),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(CoreHex({}, 64), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Lengths around the block and padding edges, a whole 1.44 MB disk, fed in
// pieces that do and do not fall on block boundaries.
TEST(Sha256, CoreMatchesLibrary) {
  for (size_t length : {1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u, 1474560u}) {
    std::vector<byte> data(length);
    for (size_t i = 0; i < length; i++)
      data[i] = byte(i * 131 + (i >> 9) * 7 + 3);
    const std::string expected = LibraryHex(data);
    for (unsigned piece : {1u, 7u, 64u, 4096u}) {
      if (length < 100000 || piece >= 64) {
        EXPECT_EQ(CoreHex(data, piece), expected) << length << " bytes in pieces of " << piece;
      }
    }
  }
}

} // namespace
