// The string tables: the language of a locale, the checks of a table file, the English
// table's fallback to the Chinese text, and the named parts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/strings.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Checks the path from locale variables to a language, and from a pair of JSON files to the text
// shown. The locale test is a pure table of calls. The others write zh.json and en.json into a
// temporary folder, build a Strings over it and call load() before asking for text. The log is
// shared through the fixture, so counting its lines shows what loading reported and what a later
// lookup added.
TEST(Strings, LanguageOfALocale) {
  using ks::Language;
  struct Case {
    // A null stands for an unset variable. An empty one is passed over in the same way: with "" in
    // LC_ALL, the en_US of LC_MESSAGES decides. "C" does count as set, so it gives Chinese even
    // when LANG is en_US.
    const char *lc_all, *lc_messages, *lang;
    Language expected;
  } cases[] = {
      {nullptr, nullptr, nullptr, Language::chinese},  // no locale: the game's own language
      {"", "", "", Language::chinese},
      {nullptr, nullptr, "C", Language::chinese},
      {nullptr, nullptr, "C.UTF-8", Language::chinese},
      {nullptr, nullptr, "POSIX", Language::chinese},
      {nullptr, nullptr, "zh_CN.UTF-8", Language::chinese},
      {nullptr, nullptr, "zh_TW", Language::chinese},
      {nullptr, nullptr, "zh", Language::chinese},
      {nullptr, nullptr, "en_US.UTF-8", Language::english},
      {nullptr, nullptr, "de_DE@euro", Language::english},
      {nullptr, nullptr, "fr", Language::english},
      // LC_ALL, then LC_MESSAGES, then LANG.
      {"en_GB.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", Language::english},
      {"zh_CN.UTF-8", "en_US.UTF-8", "en_US.UTF-8", Language::chinese},
      {"", "en_US.UTF-8", "zh_CN.UTF-8", Language::english},
      {nullptr, "C", "en_US.UTF-8", Language::chinese},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ks::language_from_locale(c.lc_all, c.lc_messages, c.lang), c.expected)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " "
        << (c.lang ? c.lang : "-");
}

class StringsFiles : public ::testing::Test {
 protected:
  void SetUp() override { log_.echo = false; }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  // Must stay declared before dir_, which is initialised from its path.
  test::TempDir tmp_;
  const fs::path dir_ = tmp_.path();
  ks::Log log_;
};

TEST_F(StringsFiles, AMalformedTableNamesTheFileAndTheId) {
  const std::string zh_ok = R"({"start": "开始", "steps": "还有{n}步"})";
  // Each row has one fault. The long text is 1001 bytes, one over the limit, and the rows that
  // fault en.json pair it with a good zh.json.
  struct Case {
    std::string zh, en;
    std::string file, error;  // what the message must hold
  } cases[] = {
      {"[1, 2]", "{}", "zh.json", "not a JSON object"},
      {"{\"start\": 3}", "{}", "zh.json", "\"start\": 3 is not a text"},
      {"{\"start\": {\"a\": 1}}", "{}", "zh.json", "\"start\": {\"a\":1} is not a text"},
      {"{\"Start\": \"x\"}", "{}", "zh.json", "\"Start\" is not an identifier"},
      {"{\"a b\": \"x\"}", "{}", "zh.json", "\"a b\" is not an identifier"},
      {"{\"start\": \"" + std::string(1001, 'x') + "\"}", "{}", "zh.json",
       "\"start\": longer than 1000 bytes"},
      {"{\"start\": \"x", "{}", "zh.json", "not valid JSON"},
      {"{\"start\": \"\xff\"}", "{}", "zh.json", "not valid JSON"},
      {zh_ok, "{\"stat\": \"Start\"}", "en.json", "\"stat\": no such id in zh.json"},
      {zh_ok, "{\"steps\": \"{m} steps\"}", "en.json", "\"steps\": its named parts differ"},
      {zh_ok, "{\"steps\": \"steps\"}", "en.json", "\"steps\": its named parts differ"},
      {zh_ok, std::string(300 * 1024, ' '), "en.json", "more than the limit"},
  };
  for (const Case& c : cases) {
    write("zh.json", c.zh);
    write("en.json", c.en);
    // A new object for each row, so nothing carries over from the row before.
    ks::Strings strings(dir_, log_);
    try {
      strings.load();
      // Reached only if load() did not throw, which would otherwise let the row pass unnoticed.
      ADD_FAILURE() << "loaded: " << c.error;
    } catch (const ks::StringsError& e) {
      const std::string what = e.what();
      // The full path is looked for, so blaming the other table fails the row.
      EXPECT_NE(what.find((dir_ / c.file).string()), std::string::npos) << what;
      EXPECT_NE(what.find(c.error), std::string::npos) << what;
    }
  }
  // A table file missing beside the other.
  fs::remove(dir_ / "en.json");
  // The Chinese table is good here, which leaves the missing en.json as the only reason to throw.
  write("zh.json", zh_ok);
  ks::Strings strings(dir_, log_);
  EXPECT_THROW(strings.load(), ks::StringsError);
}

TEST_F(StringsFiles, EnglishFallsBackToChineseAndPartsAreFilled) {
  write("zh.json", R"({"start": "开始", "steps": "还有{n}步，第{set}套", "none": "无"})");
  // The parts come in another order and {n} appears twice, yet this loads: the names used are
  // still n and set in both tables.
  write("en.json", R"({"start": "Start", "steps": "Set {set}: {n} {n} steps"})");
  ks::Strings strings(dir_, log_);
  strings.load();
  // One line for the id English lacks, at loading, and none later.
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_NE(log_.lines()[0].text.find("\"none\""), std::string::npos) << log_.lines()[0].text;
  EXPECT_EQ(strings.text("start"), "开始");  // Chinese until told otherwise
  strings.set_language(ks::Language::english);
  EXPECT_EQ(strings.text("start"), "Start");
  EXPECT_EQ(strings.text("none"), "无");
  EXPECT_EQ(strings.text("steps", {{"n", "7"}, {"set", "2"}}), "Set 2: 7 7 steps");
  // Naming the language overrides the English set above.
  EXPECT_EQ(strings.text(ks::Language::chinese, "steps", {{"n", "{n}"}, {"set", "2"}}),
            "还有{n}步，第2套");  // a value is not filled in again
  EXPECT_FALSE(strings.has(ks::Language::english, "none"));
  EXPECT_TRUE(strings.has(ks::Language::chinese, "none"));
  EXPECT_EQ(log_.lines().size(), 1u);
  // An id no table has shows as it is, with one line however often it is asked for.
  EXPECT_EQ(strings.text("nothing_here"), "nothing_here");
  EXPECT_EQ(strings.text("nothing_here"), "nothing_here");
  // One line from loading plus one for the unknown id, though it was asked for twice.
  EXPECT_EQ(log_.lines().size(), 2u);
}

TEST_F(StringsFiles, NoStringsFolderMeansEmptyTables) {
  // This folder is never created. That is accepted, unlike a folder with just one of the two
  // tables.
  ks::Strings strings(dir_ / "strings", log_);
  EXPECT_NO_THROW(strings.load());
  EXPECT_TRUE(strings.ids().empty());
  EXPECT_EQ(strings.text("start"), "start");
}

}  // namespace
