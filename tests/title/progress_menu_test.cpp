// The title screen's progress menu, played headless: the path typed on the keyboard, an
// export, an import that the title screen then shows, a refused file, and the back key.
#include <gtest/gtest.h>

#include <fstream>
#include <utility>

#include "engine/input.h"
#include "navigation/back_key.h"
#include "navigation/scenes.h"
#include "platform/file_exchange.h"
#include "platform/widgets.h"
#include "support/game_run.h"
#include "title/progress_menu.h"

namespace {

using test::GameRun;
namespace fs = std::filesystem;

constexpr const char* kPanel = "/Canvas/ProgressMenu/Panel";

class ProgressMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    g.put_string("keyboard_num", "@1");
    g.put_int("keyboard_num_total", 1);
    g.put_int("already_collected_key_num@1", 12);
    g.start();
    g.step(2);
  }
  ks::Input& input() { return *g.engine().backend<ks::Input>(); }
  std::string status() { return g.get(std::string(kPanel) + "/StatusText").get<ks::Text>()->text; }
  std::string info() { return g.get("/Canvas/InfoText").get<ks::Text>()->text; }
  game::ProgressMenu& menu() { return *g.get("/Canvas/ProgressMenu").get<game::ProgressMenu>(); }
  // Clears the prompt with Backspace and types the path, as a player would.
  void type_path(const std::string& path) {
    for (std::size_t i = 0; i < menu().path.size(); ++i)
      input().key_press({ks::Key::backspace, false, false});
    input().type_text(path);
    g.step();
  }
  fs::path file() {
    return g.data_dir().parent_path() / (g.data_dir().filename().string() + ".tar");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove(file(), ec);
    for (const auto& e : fs::directory_iterator(g.data_dir().parent_path()))
      if (e.path().filename().string().rfind(g.data_dir().filename().string() + ".before-import-",
                                             0) == 0)
        fs::remove_all(e.path(), ec);
  }
  GameRun g;
};

TEST_F(ProgressMenu, ExportThenImportBringsTheProgressBackOnTheTitle) {
  EXPECT_NE(info().find("第2套已收集:12/83"), std::string::npos) << info();
  g.prefs().set_int("already_collected_key_num@1", 30);  // after the title read its 12
  EXPECT_FALSE(g.get(kPanel).active_self());
  g.tap("/Canvas/ProgressMenu/OpenButton");
  ASSERT_TRUE(g.get(kPanel).active_self());
  EXPECT_EQ(menu().path, ks::default_progress_file().string()) << "the home folder's file";
  type_path(file().string());
  EXPECT_EQ(menu().path, file().string());
  EXPECT_EQ(g.get(std::string(kPanel) + "/PathBox/PathText").get<ks::Text>()->text,
            game::ProgressMenu::wrapped(file().string() + "|", 38));

  g.tap(std::string(kPanel) + "/ExportButton");
  EXPECT_EQ(status(), game::ProgressMenu::wrapped(
                          "成功: 已保存到 " + file().string() + "（0 个画好的按键）", 44));
  ASSERT_TRUE(fs::exists(file()));

  // Play on: more keys collected. The import brings the exported 30 back.
  g.prefs().set_int("already_collected_key_num@1", 40);
  g.tap(std::string(kPanel) + "/ImportButton");
  EXPECT_EQ(status().rfind(game::ProgressMenu::wrapped(
                               "成功: 已从 " + file().string() + " 恢复（0 个画好的按键）", 44),
                           0),
            0u)
      << status();
  EXPECT_NE(status().find("原来的进度在"), std::string::npos) << status();
  EXPECT_EQ(g.prefs().get_int("already_collected_key_num@1"), 30) << "the store was reopened";
  g.tap(std::string(kPanel) + "/CloseButton");
  g.step(3);  // the title scene reloads and reads the store again
  EXPECT_FALSE(g.get(kPanel).active_self());
  EXPECT_NE(info().find("第2套已收集:30/83"), std::string::npos) << info();
}

TEST_F(ProgressMenu, ARefusedFileSaysWhyAndChangesNothing) {
  { std::ofstream(file(), std::ios::binary) << std::string(600, 'x'); }
  g.tap("/Canvas/ProgressMenu/OpenButton");
  type_path(file().string());
  g.tap(std::string(kPanel) + "/ImportButton");
  EXPECT_EQ(status().rfind("失败: 没有恢复，进度没有改变。", 0), 0u) << status();
  EXPECT_EQ(g.prefs().get_int("already_collected_key_num@1"), 12);
  EXPECT_FALSE(menu().imported);
}

TEST_F(ProgressMenu, TheBackKeyClosesTheMenuAndOnlyThenLeavesTheGame) {
  g.tap("/Canvas/ProgressMenu/OpenButton");
  EXPECT_FALSE(g.get("/BackKey").get<game::BackKey>()->enabled());
  input().press_back();
  g.step();
  EXPECT_FALSE(g.get(kPanel).active_self());
  EXPECT_FALSE(g.engine().quit_requested());
  g.step();
  input().press_back();
  g.step();
  EXPECT_TRUE(g.engine().quit_requested());
}

// What the menu says, in both languages, for each outcome; the reason is the one the command
// line gives.
TEST(ProgressMenuText, ResultsInBothLanguages) {
  GameRun g;
  g.start();
  ks::Strings& strings = g.engine().strings();
  using game::ProgressMenu;
  const ks::ProgressResult exported{true, "exported ...", "/h/p.tar", 3, "", ""};
  const ks::ProgressResult imported{true, "imported ...",         "/h/p.tar",
                                    2,    "/d/k.before-import-1", ""};
  const ks::ProgressResult first_import{true, "imported ...", "/h/p.tar", 0, "", ""};
  const ks::ProgressResult refused{false, "cannot import ...", "/h/p.tar", 0,
                                   "",    "not a plain file"};
  struct Case {
    ks::Language language;
    bool exported;
    const ks::ProgressResult& result;
    std::string text;
  } cases[] = {
      {ks::Language::chinese, true, exported, "成功: 已保存到 /h/p.tar（3 个画好的按键）"},
      {ks::Language::english, true, exported, "Done: saved to /h/p.tar (painted keys: 3)"},
      {ks::Language::chinese, false, imported,
       "成功: 已从 /h/p.tar 恢复（2 个画好的按键）\n原来的进度在 /d/k.before-import-1"},
      {ks::Language::english, false, imported,
       "Done: loaded from /h/p.tar (painted keys: 2)\nYour old progress is in "
       "/d/k.before-import-1"},
      {ks::Language::english, false, first_import, "Done: loaded from /h/p.tar (painted keys: 0)"},
      {ks::Language::chinese, true, refused, "失败: 没有保存。not a plain file"},
      {ks::Language::english, true, refused, "Failed: nothing saved. not a plain file"},
      {ks::Language::chinese, false, refused, "失败: 没有恢复，进度没有改变。not a plain file"},
      {ks::Language::english, false, refused,
       "Failed: nothing loaded, your progress is unchanged. not a plain file"},
  };
  for (const Case& c : cases) {
    strings.set_language(c.language);
    EXPECT_EQ(ProgressMenu::result_text(strings, c.exported, c.result), c.text);
  }
}

// An exchange as a browser's: no path to type; an import waits for the file the player
// chooses in the picker, here the one the test hands over.
struct PickerExchange : ks::FileExchange {
  fs::path exported_to, picked;
  int pickers_opened = 0;
  std::vector<std::optional<ks::Rect>> held;  // what the menu said while a touch held "恢复"
  bool takes_typed_path() const override { return false; }
  ks::ProgressResult export_progress(ks::Persistence& p, const std::string&) override {
    return p.export_progress(exported_to);
  }
  std::optional<ks::ProgressResult> import_progress(ks::Persistence&, const std::string&) override {
    ++pickers_opened;
    return std::nullopt;
  }
  std::optional<ks::ProgressResult> poll(ks::Persistence& p) override {
    if (picked.empty()) return std::nullopt;
    const fs::path f = std::exchange(picked, {});
    return p.import_progress(f);
  }
  void import_held(const std::optional<ks::Rect>& at) override { held.push_back(at); }
};

class ProgressMenuPicker : public ProgressMenu {
 protected:
  void SetUp() override {
    g.put_string("keyboard_num", "@1");
    g.put_int("keyboard_num_total", 1);
    g.put_int("already_collected_key_num@1", 12);
    test::GameRun::Options o;
    o.setup = [this](ks::Engine& engine) {
      auto e = std::make_unique<PickerExchange>();
      e->exported_to = file();
      exchange = e.get();
      engine.add_backend(std::move(e));
    };
    g.start(o);
    g.step(2);
  }
  PickerExchange* exchange = nullptr;
};

TEST_F(ProgressMenuPicker, NoPromptAndTheChosenFileIsImportedWhenItComes) {
  g.tap("/Canvas/ProgressMenu/OpenButton");
  ASSERT_TRUE(g.get(kPanel).active_self());
  EXPECT_FALSE(g.get(std::string(kPanel) + "/PathBox").active_self()) << "no path to type";
  g.tap(std::string(kPanel) + "/ExportButton");
  EXPECT_EQ(status().rfind("成功: 已保存到", 0), 0u) << status();
  ASSERT_TRUE(fs::exists(file()));

  g.prefs().set_int("already_collected_key_num@1", 40);
  g.tap(std::string(kPanel) + "/ImportButton");
  EXPECT_EQ(exchange->pickers_opened, 1);
  // While the touch held the button, the exchange knew where it is (fractions of the screen
  // from the upper left: 420 x 180 at 230 right of and 20 below the middle of 1080 x 1920).
  ASSERT_EQ(exchange->held.size(), 2u);
  ASSERT_TRUE(exchange->held[0].has_value());
  EXPECT_NEAR(exchange->held[0]->min.x, 560.0f / 1080, 1e-4);
  EXPECT_NEAR(exchange->held[0]->min.y, 890.0f / 1920, 1e-4);
  EXPECT_NEAR(exchange->held[0]->size.x, 420.0f / 1080, 1e-4);
  EXPECT_NEAR(exchange->held[0]->size.y, 180.0f / 1920, 1e-4);
  EXPECT_FALSE(exchange->held[1].has_value()) << "the touch ended";
  g.step(5);
  EXPECT_EQ(status().rfind("成功: 已保存到", 0), 0u) << "nothing chosen yet: " << status();
  EXPECT_EQ(g.prefs().get_int("already_collected_key_num@1"), 40);

  exchange->picked = file();
  g.step();
  EXPECT_EQ(status().rfind("成功: 已从", 0), 0u) << status();
  EXPECT_EQ(g.prefs().get_int("already_collected_key_num@1"), 12);
  g.tap(std::string(kPanel) + "/CloseButton");
  g.step(3);
  EXPECT_NE(info().find("第2套已收集:12/83"), std::string::npos) << info();
}

TEST_F(ProgressMenuPicker, AFileChosenAfterTheMenuClosedStillReachesTheTitle) {
  g.tap("/Canvas/ProgressMenu/OpenButton");
  g.tap(std::string(kPanel) + "/ExportButton");
  g.prefs().set_int("already_collected_key_num@1", 40);
  g.tap(std::string(kPanel) + "/ImportButton");
  g.tap(std::string(kPanel) + "/CloseButton");
  g.engine().load_scene(game::kTitleScene);  // the title as it reads the 40
  g.step(3);
  ASSERT_NE(info().find("第2套已收集:40/83"), std::string::npos) << info();
  ASSERT_EQ(exchange, g.engine().backend<PickerExchange>()) << "it outlives the scene";
  exchange->picked = file();
  g.step(3);
  EXPECT_NE(info().find("第2套已收集:12/83"), std::string::npos) << info();

  // A refused file, chosen with the menu closed, changes nothing.
  { std::ofstream(file(), std::ios::binary) << std::string(600, 'x'); }
  exchange->picked = file();
  g.step(3);
  EXPECT_NE(info().find("第2套已收集:12/83"), std::string::npos) << info();
  EXPECT_EQ(g.prefs().get_int("already_collected_key_num@1"), 12);
}

TEST(ProgressMenuText, WrapsByCharactersAndKeepsLineBreaks) {
  using game::ProgressMenu;
  struct Case {
    const char* text;
    std::size_t width;
    const char* lines;
  } cases[] = {
      {"abcdefg", 3, "abc\ndef\ng"},             // a word longer than a line
      {"abc", 3, "abc"},                         // exactly one line
      {"成功: 进度文件", 4, "成功:\n进度文件"},  // characters, not bytes; at the space
      {"one two three", 8, "one two\nthree"},    // words kept whole
      {"ab cd", 2, "ab\ncd"},                    // the space at a break goes
      {"ab\ncdef", 3, "ab\ncde\nf"},             // its own line breaks kept
      {"", 3, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressMenu::wrapped(c.text, c.width), c.lines) << c.text;
}

}  // namespace
