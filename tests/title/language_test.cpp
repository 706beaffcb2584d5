// The two languages: the real scenes in English, the tables against every id the code and
// the scenes use, the title's language button, the store's choice against the locale, and
// the binary's choice from its environment.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "engine/json_file.h"
#include "navigation/scenes.h"
#include "platform/widgets.h"
#include "progress/language.h"
#include "support/game_run.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;
using ks::Language;
using test::GameRun;

bool has_chinese(const std::string& s) {
  // Every character of the CJK blocks the tables use is 3 bytes in UTF-8 beginning E3..E9,
  // and the full-width punctuation begins EF.
  for (unsigned char c : s)
    if (c >= 0xE3 && c <= 0xEF) return true;
  return false;
}

// Every id the scene and template files name, and every literal id the code passes to the
// tables (set_text_id("..."), strings.text("...")) or keeps as a constant marked "text id".
std::set<std::string> used_ids() {
  const fs::path root = KS_TEST_SOURCE_DIR;
  std::set<std::string> ids;
  std::function<void(const ks::Json&)> walk = [&](const ks::Json& j) {
    if (j.is_object()) {
      if (j.contains("text_id") && j["text_id"].is_string())
        ids.insert(j["text_id"].get<std::string>());
      for (const auto& [k, v] : j.items()) walk(v);
    } else if (j.is_array()) {
      for (const auto& v : j) walk(v);
    }
  };
  for (const char* dir : {"assets/scenes", "assets/templates"})
    for (const auto& e : fs::directory_iterator(root / dir))
      if (e.path().extension() == ".json") walk(ks::read_json_file(e.path(), 1 << 24));
  // On a line that asks the tables: each literal id that is not a named part ({"n", ...}).
  // (Scanned by hand: std::regex trips GCC's uninitialised-use warning under the sanitizers.)
  const auto asks = [](const std::string& line) {
    for (const char* call : {"set_text_id(", "strings().text(", "strings.text(", "text id"})
      if (line.find(call) != std::string::npos) return true;
    return false;
  };
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  const auto id_char = [&](char c) { return lower(c) || (c >= '0' && c <= '9') || c == '_'; };
  for (const auto& e : fs::recursive_directory_iterator(root / "src")) {
    const auto ext = e.path().extension();
    const auto folder = e.path().parent_path().filename();
    if ((ext != ".cpp" && ext != ".h") || folder == "engine" || folder == "platform" ||
        folder == "app")
      continue;
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);) {
      if (!asks(line)) continue;
      for (std::size_t i = 0; i < line.size();) {
        const bool part = line[i] == '{' && i + 1 < line.size() && line[i + 1] == '"';
        const std::size_t quote = part ? i + 1 : i;
        std::size_t end = quote + 1;
        if (line[quote] == '"' && end < line.size() && lower(line[end])) {
          while (end < line.size() && id_char(line[end])) ++end;
          if (end < line.size() && line[end] == '"') {
            if (!part) ids.insert(line.substr(quote + 1, end - quote - 1));
            i = end + 1;
            continue;
          }
        }
        ++i;
      }
    }
  }
  return ids;
}

TEST(Languages, EveryIdTheGameUsesIsInBothTables) {
  GameRun g;
  g.start();
  ks::Strings& strings = g.engine().strings();
  const std::set<std::string> used = used_ids();
  // The scan sees the scenes' ids, the code's, and the text id constants.
  for (const char* id : {"start", "same", "undo_count", "ads_offer_heart", "judge_hint",
                         "sound_off", "body_name", "progress_import_failed"})
    EXPECT_TRUE(used.contains(id)) << id;
  for (const std::string& id : used) {
    if (id.rfind("month_", 0) == 0) continue;
    EXPECT_TRUE(strings.has(Language::chinese, id)) << "zh.json has no \"" << id << "\"";
    EXPECT_TRUE(strings.has(Language::english, id)) << "en.json has no \"" << id << "\"";
  }
  for (int m = 1; m <= 12; ++m)
    EXPECT_TRUE(strings.has(Language::english, "month_" + std::to_string(m)));
  // And the English table has every text the Chinese one has: nothing falls back.
  for (const std::string& id : strings.ids())
    EXPECT_TRUE(strings.has(Language::english, id)) << "en.json has no \"" << id << "\"";
  for (const auto& line : g.engine().log().lines())
    EXPECT_EQ(line.text.find("strings:"), std::string::npos) << line.text;
}

// Every label of the scene that names an id shows the table's English text, and no label
// shown holds a Chinese character or an id as it is.
void expect_english(GameRun& g, const std::string& where) {
  ks::Strings& strings = g.engine().strings();
  const std::vector<std::string> ids = strings.ids();
  const std::set<std::string> id_set(ids.begin(), ids.end());
  int labels = 0;
  for (ks::Text* t : g.engine().scene().find_components<ks::Text>(true)) {
    if (!t->text_id.empty() && t->object().active_in_hierarchy()) {
      EXPECT_EQ(t->text, strings.text(Language::english, t->text_id))
          << where << ": " << t->object().path();
      ++labels;
    }
    if (!t->object().active_in_hierarchy()) continue;
    EXPECT_FALSE(id_set.contains(t->text)) << where << ": " << t->object().path();
    if (t->text_id != "language_button") {
      EXPECT_FALSE(has_chinese(t->text)) << where << ": " << t->object().path() << ": " << t->text;
    }
  }
  EXPECT_GT(labels, 0) << where;
}

TEST(Languages, TheRealScenesLoadInEnglish) {
  {
    GameRun g;
    g.start({.language = Language::english});
    g.step(3);
    expect_english(g, "title");
    EXPECT_EQ(g.get("/Canvas/StartButton/Text").get<ks::Text>()->text, "Start");
    EXPECT_EQ(g.get("/Canvas/LanguageButton/Text").get<ks::Text>()->text, "中文");
    EXPECT_EQ(g.get("/Canvas/SoundButton/Text").get<ks::Text>()->text, "Sound: On");
    g.tap("/Canvas/ProgressMenu/OpenButton");
    g.step(2);
    expect_english(g, "progress menu");
    EXPECT_EQ(g.get("/Canvas/ProgressMenu/Panel/ImportButton/Text").get<ks::Text>()->text, "Load");
  }
  {
    // A run the self-player loses (most answers wrong): the question, the hearts, the ad
    // panel and its texts.
    GameRun g;
    g.start({.scene = game::kKeyboardScene,
             .seed = 5,
             .autoplay = true,
             .autoplay_errors = 0.7f,
             .language = Language::english});
    g.step(700);
    expect_english(g, "a run");
    EXPECT_EQ(g.get("/Canvas/SameButton/Text").get<ks::Text>()->text, "Same");
    EXPECT_EQ(g.get("/Canvas/DifferentButton/Text").get<ks::Text>()->text, "Different");
    ASSERT_GT(g.step_until(
                  [&] {
                    ks::GameObject* panel = g.engine().scene().find("/Canvas/AdPanel");
                    return panel != nullptr && panel->active_in_hierarchy();
                  },
                  4000),
              0);
    g.step(10);
    expect_english(g, "the ad panel");
  }
  {
    GameRun g;
    g.start({.scene = game::kPaintingScene, .language = Language::english});
    g.step(3);
    expect_english(g, "painting");
    g.tap("/Canvas/MenuButton");
    g.step(2);
    expect_english(g, "painting menu");
    g.tap("/Canvas/MenuPanel/FillButton");
    g.step(2);
    expect_english(g, "painting dialog");
    EXPECT_EQ(g.get("/Canvas/ConfirmPanel/Question").get<ks::Text>()->text, "Are you sure?");
  }
}

TEST(Languages, TheTitleButtonSwitchesAtOnceAndTheStoreKeepsTheChoice) {
  GameRun g;
  g.start();
  g.engine().clock().fix(1772884800);  // 2026-03-07 noon UTC
  g.step(2);
  auto text = [&](const std::string& path) { return g.get(path).get<ks::Text>()->text; };
  EXPECT_EQ(text("/Canvas/StartButton/Text"), "开始");
  EXPECT_EQ(text("/Canvas/LanguageButton/Text"), "English");
  g.tap("/Canvas/LanguageButton");
  g.step();
  EXPECT_EQ(text("/Canvas/StartButton/Text"), "Start");
  EXPECT_EQ(text("/Canvas/LanguageButton/Text"), "中文");
  EXPECT_EQ(text("/Canvas/PreviousKeyboardButton/Text"), "None");
  EXPECT_EQ(text("/Canvas/InfoText"), "March 7, 2026\nSets completed: 0\nSet 1: 0/83 keys");
  EXPECT_EQ(text("/Canvas/ProgressMenu/OpenButton/Text"), "Save / Load");
  EXPECT_EQ(g.prefs().get_string(game::kLanguage), "en");
  // The sound button's label follows both switches.
  g.tap("/Canvas/SoundButton");
  g.step();
  EXPECT_EQ(text("/Canvas/SoundButton/Text"), "Sound: Off");
  expect_english(g, "title after the switch");
  // The next scene loads in English.
  g.engine().load_scene(game::kPaintingScene);
  g.step(2);
  EXPECT_EQ(text("/Canvas/MenuButton/Text"), "Menu");

  // A restart in a Chinese locale keeps the player's choice.
  g.stop();
  g.start({.language = Language::chinese});
  g.step(2);
  EXPECT_EQ(text("/Canvas/StartButton/Text"), "Start");
  EXPECT_EQ(text("/Canvas/SoundButton/Text"), "Sound: Off");
  g.tap("/Canvas/LanguageButton");
  g.step();
  EXPECT_EQ(text("/Canvas/StartButton/Text"), "开始");
  EXPECT_EQ(text("/Canvas/SoundButton/Text"), "声音: 关");
  EXPECT_EQ(text("/Canvas/PreviousKeyboardButton/Text"), "无");
  EXPECT_EQ(g.prefs().get_string(game::kLanguage), "zh");
  // The progress menu's panel covers the button: a tap there switches nothing.
  g.tap("/Canvas/ProgressMenu/OpenButton");
  g.tap("/Canvas/LanguageButton");
  g.step();
  EXPECT_EQ(text("/Canvas/StartButton/Text"), "开始");
  EXPECT_EQ(g.prefs().get_string(game::kLanguage), "zh");
  g.stop();
  g.start({.language = Language::english});
  g.step(2);
  EXPECT_EQ(text("/Canvas/StartButton/Text"), "开始") << "the stored choice wins over the locale";
}

TEST(Languages, AStoredValueThatIsNoLanguageLeavesTheLocales) {
  for (const char* stored : {"fr", "", "EN", "zh_CN"}) {
    GameRun g;
    g.put_string(std::string(game::kLanguage), stored);
    g.start({.language = Language::english});
    g.step(2);
    EXPECT_EQ(g.get("/Canvas/StartButton/Text").get<ks::Text>()->text, "Start") << stored;
  }
}

// The binary: the locale of its environment, and the button pressed by a scripted touch.
TEST(Languages, TheBinaryReadsTheLocaleAndKeepsTheTitleChoice) {
  GameRun data;  // only for its fresh folder
  const fs::path dir = data.data_dir();
  const std::string bin = KS_KEYSWARM_BIN;
  auto start_text = [&](const std::string& env, const std::string& folder) {
    const fs::path dump = dir / "dump.json";
    fs::remove(dump);
    const auto r = test::shell("env -u LC_ALL -u LC_MESSAGES -u LANG " + env + " " + bin +
                               " --headless --data-dir " + (dir / folder).string() +
                               " --frames 3 --dump " + dump.string() + " 2>&1");
    EXPECT_EQ(r.code, 0) << r.out;
    const std::string body = ks::read_whole_file(dump, 1 << 26);
    if (body.find("\"text\": \"Start\"") != std::string::npos) return std::string("en");
    if (body.find("\"text\": \"开始\"") != std::string::npos) return std::string("zh");
    return std::string("?");
  };
  EXPECT_EQ(start_text("LANG=en_US.UTF-8", "a"), "en");
  EXPECT_EQ(start_text("LANG=zh_CN.UTF-8", "a"), "zh");
  EXPECT_EQ(start_text("", "a"), "zh");  // no locale: the game's own language
  EXPECT_EQ(start_text("LANG=C", "a"), "zh");
  EXPECT_EQ(start_text("LANG=zh_CN.UTF-8 LC_ALL=de_DE.UTF-8", "a"), "en");
  EXPECT_EQ(start_text("LANG=en_US.UTF-8 LC_MESSAGES=zh_TW.UTF-8", "a"), "zh");

  // The title's button, tapped by a scripted touch in a Chinese locale: English from then on.
  const fs::path script = dir / "tap.json";
  std::ofstream(script) << R"([{"frame": 5, "type": "tap", "object": "/Canvas/LanguageButton"}])";
  const auto r =
      test::shell("env LANG=zh_CN.UTF-8 " + bin + " --headless --data-dir " + (dir / "b").string() +
                  " --input " + script.string() + " --frames 20 2>&1");
  ASSERT_EQ(r.code, 0) << r.out;
  const auto got = test::shell(bin + " --data-dir " + (dir / "b").string() + " prefs get language");
  EXPECT_EQ(got.out, "en\n");
  EXPECT_EQ(start_text("LANG=zh_CN.UTF-8", "b"), "en");
  EXPECT_EQ(start_text("", "b"), "en");
}

// A bad table stops the binary at its start, naming the file and the id.
TEST(Languages, ABadTableStopsTheStartNamingFileAndId) {
  GameRun data;
  const fs::path assets = data.data_dir() / "assets";
  fs::copy(fs::path(KS_TEST_SOURCE_DIR) / "assets", assets, fs::copy_options::recursive);
  std::ofstream(assets / "strings/en.json") << R"({"start": "Start", "starrt": "Go"})";
  const auto r = test::shell(std::string(KS_KEYSWARM_BIN) + " --headless --assets " +
                             assets.string() + " --frames 2 2>&1");
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find((assets / "strings/en.json").string()), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"starrt\": no such id in zh.json"), std::string::npos) << r.out;
}

}  // namespace
