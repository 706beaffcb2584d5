// The nesting bound of JSON from outside: lists and objects deeper than the bound are
// refused, whatever else is in the text, and brackets inside strings (escaped quotes
// included) do not count.
#include <gtest/gtest.h>

#include <string>

#include "engine/json_file.h"

namespace {

std::string nested(int levels, const std::string& inside = "0") {
  std::string s;
  for (int i = 0; i < levels; ++i) s += i % 2 == 0 ? "[" : "{\"k\":";
  s += inside;
  for (int i = levels - 1; i >= 0; --i) s += i % 2 == 0 ? "]" : "}";
  return s;
}

TEST(ParseJson, NestingIsBoundedAndBracketsInStringsDoNotCount) {
  const std::string too_deep = "nested more than 100 levels deep";
  struct Case {
    std::string text;
    std::string error;  // empty: parses
  };
  const Case cases[] = {
      {nested(100), ""},
      {nested(101), too_deep},
      {nested(4, "1") + std::string(5000, ']'), "not valid JSON"},  // unbalanced, not deep
      {"[" + nested(100) + "]", too_deep},
      {"[\"" + std::string(5000, '[') + "\"]", ""},
      {"[\"" + std::string(5000, '{') + "\", 1]", ""},
      {nested(99, "\"[[[[\\\"[[[{{{\""), ""},  // an escaped quote does not end the string
      {nested(99, "\"\\\\\"") + "", ""},       // an escaped backslash does not escape
      {nested(99, "[\"\\\\\", [0]]"), too_deep},
      {std::string(200000, '[') + std::string(200000, ']'), too_deep},
      {"[" + std::string(5000, '{') + "}", too_deep},
  };
  for (const Case& c : cases) {
    const std::string shown = c.text.substr(0, 40);
    try {
      const ks::Json j = ks::parse_json(c.text);
      EXPECT_EQ(c.error, "") << shown;
    } catch (const ks::FileError& e) {
      EXPECT_NE(c.error, "") << shown << ": " << e.what();
      if (!c.error.empty()) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      }
    }
  }
  // The bound is the caller's.
  EXPECT_NO_THROW(ks::parse_json(nested(5), 5));
  EXPECT_THROW(ks::parse_json(nested(6), 5), ks::FileError);
  // What parses is the value itself.
  EXPECT_EQ(ks::parse_json(R"({"a": ["[", "}\"", 2]})"),
            ks::Json::parse(R"({"a": ["[", "}\"", 2]})"));
}

}  // namespace
