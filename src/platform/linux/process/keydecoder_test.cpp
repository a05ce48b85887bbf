// SPDX-License-Identifier: MIT
#include "platform/linux/process/keydecoder.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

typedef std::vector<int> TCodes;

// Feeds `bytes` as they would come from a terminal, taking each key as soon
// as it is there, and lets the sequence timeout pass at the end.
TCodes Decode(const std::string& bytes, bool expire = true) {
  TKeyDecoder decoder;
  TCodes codes;
  auto drain = [&] {
    while (decoder.Ready())
      codes.push_back(decoder.Take());
  };
  for (char c : bytes) {
    decoder.Feed(byte(c));
    drain();
  }
  if (expire) {
    decoder.Expire();
    drain();
    EXPECT_FALSE(decoder.Partial()) << "a sequence outlived its timeout";
  }
  return codes;
}

struct TCase {
  const char* name;
  std::string bytes;
  TCodes codes;
};

const TCase Keys[] = {
    {"letter", "x", {'x'}},
    {"Enter", "\r", {13}},
    {"line feed", "\n", {10}},
    {"Backspace", "\x7f", {8}},
    {"Ctrl-H", "\b", {8}},
    {"lone ESC", "\x1b", {27}},
    {"ESC twice", "\x1b\x1b", {27, 27}},
    {"high byte", "\xe9", {0xe9}},
    {"Ctrl-@, a NUL byte", std::string("\0x", 2), {0, 0x03, 'x'}},
    {"up", "\x1b[A", {0, 0x48}},
    {"down", "\x1b[B", {0, 0x50}},
    {"right", "\x1b[C", {0, 0x4D}},
    {"left", "\x1b[D", {0, 0x4B}},
    {"Home", "\x1b[H", {0, 0x47}},
    {"End", "\x1b[F", {0, 0x4F}},
    {"up, application mode", "\x1bOA", {0, 0x48}},
    {"Home, application mode", "\x1bOH", {0, 0x47}},
    {"F1", "\x1bOP", {0, 0x3B}},
    {"F4", "\x1bOS", {0, 0x3E}},
    {"F1, VT220", "\x1b[11~", {0, 0x3B}},
    {"F5", "\x1b[15~", {0, 0x3F}},
    {"F6", "\x1b[17~", {0, 0x40}},
    {"F10", "\x1b[21~", {0, 0x44}},
    {"F11", "\x1b[23~", {0, 0x85}},
    {"F12", "\x1b[24~", {0, 0x86}},
    {"F1, Linux console", "\x1b[[A", {0, 0x3B}},
    {"F5, Linux console", "\x1b[[E", {0, 0x3F}},
    {"Home, VT220", "\x1b[1~", {0, 0x47}},
    {"Home, rxvt", "\x1b[7~", {0, 0x47}},
    {"Ins", "\x1b[2~", {0, 0x52}},
    {"Del", "\x1b[3~", {0, 0x53}},
    {"End, VT220", "\x1b[4~", {0, 0x4F}},
    {"PgUp", "\x1b[5~", {0, 0x49}},
    {"PgDn", "\x1b[6~", {0, 0x51}},
    {"Shift-F1", "\x1b[1;2P", {0, 0x54}},
    {"Ctrl-F12", "\x1b[24;5~", {0, 0x8A}},
    {"Alt-F10", "\x1b[21;3~", {0, 0x71}},
    {"Ctrl-left", "\x1b[1;5D", {0, 0x73}},
    {"Alt-up", "\x1b[1;3A", {0, 0x98}},
    {"Shift-up is up", "\x1b[1;2A", {0, 0x48}},
    {"Shift-Tab", "\x1b[Z", {0, 0x0F}},
    {"Alt-x", "\x1bx", {0, 0x2D}},
    {"Alt-Q", "\x1bQ", {0, 0x10}},
    {"Alt-1",
     "\x1b"
     "1",
     {0, 0x78}},
    {"Alt-[ alone", "\x1b[", {0, 0x1A}},
    {"keypad Enter", "\x1bOM", {13}},
    {"keypad 7", "\x1bOw", {'7'}},
    {"keys in a row", "a\x1b[Ab\x1bOP\r", {'a', 0, 0x48, 'b', 0, 0x3B, 13}},
    // Never ESC for what is not understood: ESC would abort the operation.
    {"unknown final", "\x1b[q", {0, 0}},
    {"unknown number", "\x1b[99~", {0, 0}},
    {"private marker", "\x1b[?1~", {0, 0}},
    {"three parameters", "\x1b[27;5;13~", {0, 0}},
    {"unknown SS3", "\x1bOz", {0, 0}},
    {"unknown Linux console key", "\x1b[[Z", {0, 0}},
    {"ESC and a control byte", "\x1b\x01", {0, 0}},
    {"huge number", "\x1b[99999999999999999999~", {0, 0}},
    {"cut by a control byte", "\x1b[1\r", {0, 0, 13}},
    {"cut by ESC", "\x1b[1\x1b[A", {0, 0, 0, 0x48}},
    {"cut by the timeout", "\x1b[1;5", {0, 0}},
    {"cut SS3", "\x1bO5", {0, 0}},
};

TEST(KeyDecoder, TurnsTerminalBytesIntoBiosKeyCodes) {
  for (const TCase& c : Keys)
    EXPECT_EQ(Decode(c.bytes), c.codes) << c.name;
}

TEST(KeyDecoder, WaitsForTheRestOfASequence) {
  TKeyDecoder decoder;
  decoder.Feed(27);
  EXPECT_TRUE(decoder.Partial());
  EXPECT_FALSE(decoder.Ready()) << "ESC must not be given before the timeout";
  decoder.Feed('[');
  decoder.Feed('2');
  EXPECT_FALSE(decoder.Ready());
  decoder.Feed('~');
  EXPECT_FALSE(decoder.Partial());
  ASSERT_TRUE(decoder.Ready());
  EXPECT_EQ(decoder.Take(), 0);
  EXPECT_EQ(decoder.Take(), 0x52);
  EXPECT_FALSE(decoder.Ready());
  EXPECT_EQ(decoder.Take(), 0) << "an empty decoder gives nothing";
}

// Every sequence of the table, cut after each of its bytes by a pause or by
// another key, must end (no Partial() left after the timeout) and may give
// ESC only where the cut leaves a lone ESC. What follows the cut must come
// through unharmed.
TEST(KeyDecoder, SequencesCutAnywhereEndCleanly) {
  for (const TCase& c : Keys) {
    if (c.bytes.find('\x1b') == std::string::npos)
      continue;
    for (size_t cut = 1; cut < c.bytes.size(); cut++) {
      std::string head = c.bytes.substr(0, cut);
      TCodes codes = Decode(head);
      size_t escapes = 0;
      for (char b : head)
        escapes += b == '\x1b';
      size_t lone = head.back() == '\x1b' ? 1 : 0;
      size_t doubled = head.size() >= 2 && head[0] == '\x1b' && head[1] == '\x1b' ? 1 : 0;
      EXPECT_LE(size_t(std::count(codes.begin(), codes.end(), 27)), lone + doubled)
          << c.name << " cut after " << cut << " bytes";
      EXPECT_LE(escapes, codes.size()) << c.name << ": the cut piece gave no key at all";

      // The same piece followed at once by a plain key: the key survives.
      // (Right after ESC a key is Alt and that key, and is taken whole.)
      if (head.back() == '\x1b')
        continue;
      TCodes then = Decode(head + "\r");
      ASSERT_FALSE(then.empty()) << c.name << " cut after " << cut;
      EXPECT_EQ(then.back(), 13) << c.name << " cut after " << cut;
    }
  }
}

// Arbitrary bytes, as a fuzzer would give them: the decoder never gives ESC
// except for an ESC byte, and it always comes to rest.
TEST(KeyDecoder, ArbitraryBytesNeverInventEsc) {
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return byte(seed >> 16);
  };
  for (int round = 0; round < 2000; round++) {
    std::string bytes;
    int length = 1 + round % 40;
    for (int i = 0; i < length; i++) {
      byte b = next();
      // Mostly bytes that sequences are made of, so that deep states are hit.
      const char alphabet[] = "\x1b[O;0123456789~ABCDPQRSZ?\r";
      bytes += b < 200 ? alphabet[b % (sizeof(alphabet) - 1)] : char(b);
    }
    TCodes codes = Decode(bytes);
    size_t escapes = size_t(std::count(bytes.begin(), bytes.end(), '\x1b'));
    EXPECT_LE(size_t(std::count(codes.begin(), codes.end(), 27)), escapes);
  }
}

} // namespace
