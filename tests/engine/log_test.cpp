/*
 * Checks that text from outside is made printable and cut to a byte limit before it goes into a
 * log line.
 */
#include "engine/log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LogTest, OutsideValuesAreEscapedAndCut) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string want;
  };
  // The limit counts bytes: in "ab继续" the third character would end at byte 5, over the limit of
  // 4, so only "ab" is kept.
  const Case cases[] = {
      {"@1", 64, "@1"},
      {"继续", 64, "继续"},
      {"\x1b[31mred", 64, "\\x1b[31mred"},
      {"a\nb\tc\\d'e\"f", 64, "a\\nb\\tc\\\\d\\'e\\\"f"},
      {std::string("a\0b", 3), 64, "a\\x00b"},
      {"\xff\xfe", 64, "\\xff\\xfe"},           // not UTF-8
      {"\xc3\x28", 64, "\\xc3("},               // a lead byte without its continuation
      {"\xe0\x80\xaf", 64, "\\xe0\\x80\\xaf"},  // overlong
      {"\xed\xa0\x80", 64, "\\xed\\xa0\\x80"},  // a surrogate
      {"\x7f", 64, "\\x7f"},
      {"abcdef", 3, "abc... (6 bytes)"},
      {"ab继续", 4, "ab... (8 bytes)"},  // a character is never cut in two
      {"", 64, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ks::quote_for_log(c.text, c.max), c.want) << ::testing::PrintToString(c.text);
  }
  // 64 << 20 is 67108864 bytes; with no limit given, 64 are kept.
  const std::string huge(64 << 20, 'x');
  EXPECT_EQ(ks::quote_for_log(huge), std::string(64, 'x') + "... (67108864 bytes)");
}

}  // namespace
