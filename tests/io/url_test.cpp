// Opening web addresses (headless: logged and recorded, never launched) and the settings
// file with its defaults.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/engine.h"
#include "platform/url.h"
#include "support/temp_dir.h"

namespace {

// Searches for a substring in each line the engine's log has recorded, so a test names only the
// part of a message it depends on. It looks at all lines since the last clear(), which is why
// loops over several cases clear the log first.
bool logged(ks::Engine& engine, const std::string& text) {
  for (const auto& l : engine.log().lines())
    if (l.text.find(text) != std::string::npos) return true;
  return false;
}

TEST(OpenUrl, OnlyHttpAndHttpsAddressesAreAccepted) {
  struct Case {
    std::string url;
    bool ok;
  };
  const Case cases[] = {
      {"https://example.com/keyswarm/forum", true},
      {"http://example.com", true},
      {"HTTPS://Example.com/a?b=c#d", true},
      {"https://user@example.com:8080/x", true},
      {"", false},
      {"example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"https://", false},
      {"https:///path", false},
      {"https://:80/", false},
      {"https://exa mple.com", false},
      {"https://example.com/\n--new-window", false},
      {"https://example.com/" + std::string(3000, 'a'), false},
      {" https://example.com", false},
  };
  // The address is streamed into the failure message because EXPECT lets the loop go on, so the
  // failing rows can be told apart.
  for (const Case& c : cases) EXPECT_EQ(ks::is_web_address(c.url), c.ok) << c.url;
}

TEST(OpenUrl, HeadlessLogsAndRecordsWithoutLaunchingAnything) {
  ks::Engine engine;
  engine.log().echo = false;
  // No opener attached: open_url attaches a headless one itself.
  EXPECT_TRUE(ks::open_url(engine, "https://example.com/keyswarm/forum"));
  // Fetched only after the first open_url, since that call is what attaches the opener. The ASSERT
  // keeps a null pointer from being dereferenced below.
  auto* opener = engine.backend<ks::UrlOpener>();
  ASSERT_NE(opener, nullptr);
  EXPECT_TRUE(opener->headless);
  EXPECT_TRUE(logged(engine, "open url: https://example.com/keyswarm/forum"));
  EXPECT_FALSE(ks::open_url(engine, "file:///etc/passwd"));
  EXPECT_FALSE(ks::open_url(engine, "https://bad\x01host"));
  EXPECT_TRUE(logged(engine, "open url refused"));
  // The doubled backslash makes this a search for the four visible characters \x01, whereas the
  // address passed above holds the single control byte.
  EXPECT_TRUE(logged(engine, "https://bad\\x01host"));  // control bytes escaped in the log
  // Comparing the whole list also shows that the two refused addresses were not recorded.
  EXPECT_EQ(opener->opened, std::vector<std::string>{"https://example.com/keyswarm/forum"});
  EXPECT_EQ(&ks::attach_url_opener(engine, true), opener);
}

// Gives each test an engine with its own assets and data folders. The folders are declared before
// the engine, so the engine is destroyed first, while both still exist.
struct Settings : ::testing::Test {
  test::TempDir assets, data;
  std::unique_ptr<ks::Engine> engine;
  Settings() {
    // The stream is a temporary: it is closed, and the text is on the disk, at the end of this
    // statement, before the engine is built.
    std::ofstream(assets / "settings.json")
        << R"({"forum_url": "https://example.com/forum", "video_url": "https://example.com/video"})";
    ks::EngineConfig config;
    config.assets_dir = assets.path();
    config.data_dir = data.path();
    engine = std::make_unique<ks::Engine>(config);
    engine->log().echo = false;
  }
  void write_data(const std::string& text) { std::ofstream(data / "settings.json") << text; }
  std::string data_file() {
    std::ifstream in(data / "settings.json");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
};

TEST_F(Settings, DefaultsComeFromTheAssetsWhenTheDataFolderHasNoFile) {
  EXPECT_EQ(ks::setting(*engine, "forum_url"), "https://example.com/forum");
  EXPECT_EQ(ks::setting(*engine, "video_url"), "https://example.com/video");
  EXPECT_EQ(ks::setting(*engine, "no_such_key"), "");
  EXPECT_TRUE(engine->log().lines().empty());  // a missing file is not worth a line
}

TEST_F(Settings, TheDataFolderFileOverridesKeyByKey) {
  write_data(R"({"forum_url": "https://example.org/my-forum"})");
  EXPECT_EQ(ks::setting(*engine, "forum_url"), "https://example.org/my-forum");
  EXPECT_EQ(ks::setting(*engine, "video_url"), "https://example.com/video");
}

TEST_F(Settings, AnUnusableDataFolderFileIsLoggedSkippedAndLeftAlone) {
  struct Case {
    std::string text;
    const char* log;
  };
  // Builds balanced arrays: nested(2) gives [[]]. Inside the object, 99 of them make 100 levels,
  // which is still parsed and so fails on the type, while 200000 fail on the depth.
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const Case cases[] = {
      {R"({"forum_url": "https://example.org/)", "not valid JSON"},
      {R"(["https://example.org/"])", "expected a JSON object"},
      {R"({"forum_url": 42})", "\"forum_url\" must be a string"},
      {R"({"forum_url": 1e400})", "not valid JSON"},
      {R"({"forum_url": )" + nested(200000) + "}", "nested more than 100 levels deep"},
      {R"({"forum_url": )" + nested(99) + "}", "\"forum_url\" must be a string, not array"},
      {std::string(2 << 20, ' ') + "{}", "more than the limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Without this the messages of the row before would still be found by logged().
    engine->log().clear();
    write_data(c.text);
    // The same engine serves all rows, so setting() has to look at the rewritten file again on
    // each call. A remembered result would miss the later messages.
    EXPECT_EQ(ks::setting(*engine, "forum_url"), "https://example.com/forum");
    EXPECT_TRUE(logged(*engine, c.log));
    EXPECT_TRUE(logged(*engine, (data / "settings.json").string()));
    EXPECT_EQ(data_file(), c.text);
    // Bounds the line length even for the row with two megabytes of blanks, so a message cannot
    // carry the file along.
    for (const auto& l : engine->log().lines()) EXPECT_LT(l.text.size(), 400u);
  }
}

// Settings may hold secrets: a line about an unusable file never quotes its text.
TEST_F(Settings, AnUnusableFileIsReportedWithoutItsText) {
  const char* texts[] = {
      R"({"forum_url": "https://example.org/", "ad_media_key": "Secret0Key0Text" x})",
      R"({"forum_url": 12, "ad_media_key": 7777777777})",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    engine->log().clear();
    write_data(text);
    EXPECT_EQ(ks::setting(*engine, "forum_url"), "https://example.com/forum");
    EXPECT_EQ(ks::setting(*engine, "ad_media_key"), "");
    // Without a line in the log the loop below would check nothing and pass.
    ASSERT_FALSE(engine->log().lines().empty());
    for (const auto& l : engine->log().lines()) {
      EXPECT_EQ(l.text.find("Secret0Key0Text"), std::string::npos) << l.text;
      EXPECT_EQ(l.text.find("7777777777"), std::string::npos) << l.text;
    }
  }
}

TEST(SettingsDefaults, TheShippedDefaultsAreWebAddresses) {
  ks::Engine engine;  // the real assets folder
  for (const char* key : {"forum_url", "video_url"})
    EXPECT_TRUE(ks::is_web_address(ks::setting(engine, key))) << key;
  // Two equal defaults would pass the check above, so a copied address is caught here.
  EXPECT_NE(ks::setting(engine, "forum_url"), ks::setting(engine, "video_url"));
}

}  // namespace
