// SPDX-License-Identifier: MIT
#include "platform/text.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Every piece a sink was offered, and from which on it refuses them.
std::vector<std::string> Pieces;
size_t RefuseFrom = SIZE_MAX;

bool Keep(int channel, const char* text, unsigned length) {
  Pieces.push_back(std::to_string(channel) + ":" + std::string(text, length));
  return Pieces.size() < RefuseFrom;
}

class TextTest : public ::testing::Test {
protected:
  void SetUp() override {
    Pieces.clear();
    RefuseFrom = SIZE_MAX;
  }
};

TEST_F(TextTest, NumbersAsTheyAreWritten) {
  const struct {
    int32_t value;
    const char* text;
  } cases[] = {{0, "0"},
               {7, "7"},
               {-1, "-1"},
               {1440, "1440"},
               {INT32_MAX, "2147483647"},
               {INT32_MIN, "-2147483648"}};
  for (const auto& c : cases) {
    Pieces.clear();
    TText(Keep, 5).Num(c.value);
    EXPECT_EQ(Pieces, std::vector<std::string>{std::string("5:") + c.text});
  }
  Pieces.clear();
  TText(Keep, 1).Hex(0).Chr(' ').Hex(0x00B4000Au).Chr(' ').Hex(0xFFFFFFFFu);
  EXPECT_EQ(Pieces, std::vector<std::string>{"1:0x00000000 0x00B4000A 0xFFFFFFFF"});
}

// A text longer than the buffer reaches the sink in order, in buffer-full
// pieces; nothing is handed over for an empty text.
TEST_F(TextTest, LongTextArrivesWholeInOrder) {
  std::string expected;
  {
    TText text(Keep, 2);
    for (int i = 0; i < 100; i++) {
      text.Num(i).Chr(',');
      expected += std::to_string(i) + ",";
    }
  }
  std::string joined;
  for (const std::string& piece : Pieces) {
    ASSERT_EQ(piece.substr(0, 2), "2:");
    EXPECT_LE(piece.size() - 2, 200u);
    joined += piece.substr(2);
  }
  EXPECT_EQ(joined, expected);
  EXPECT_EQ(Pieces.size(), (expected.size() + 199) / 200);

  Pieces.clear();
  { TText text(Keep, 2); }
  EXPECT_TRUE(Pieces.empty());
}

// Once the sink refuses a piece the text stays failed, and the rest is still
// offered: a file cut short is known as such, whatever follows.
TEST_F(TextTest, ARefusedPieceFailsTheWholeText) {
  RefuseFrom = 1;
  TText text(Keep, 3);
  EXPECT_TRUE(text.Send()); // nothing to hand over yet
  text.Str(std::string(250, 'x').c_str());
  EXPECT_FALSE(text.Send());
  text.Str("tail");
  EXPECT_FALSE(text.Send());
  EXPECT_EQ(Pieces, (std::vector<std::string>{"3:" + std::string(200, 'x'),
                                              "3:" + std::string(50, 'x'), "3:tail"}));
}

} // namespace
