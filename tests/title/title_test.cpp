// The title screen and the keyboard set manager, played headless through scripted touches.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "navigation/scenes.h"
#include "platform/url.h"
#include "platform/widgets.h"
#include "support/game_run.h"
#include "support/smoothing.h"
#include "title/keyboard_set_manager.h"

namespace {

using test::GameRun;

std::string text_of(GameRun& g, const std::string& path) {
  return g.get(path).get<ks::Text>()->text;
}
bool shown(GameRun& g, const std::string& path) {
  return g.get(path).active_self();
}
bool clickable(GameRun& g, const std::string& path) {
  return g.get(path).get<ks::Button>()->interactable;
}

TEST(TitleScreen, InfoTextShowsTheDateAndProgress) {
  struct Case {
    std::string suffix;
    int total;
    std::vector<std::pair<std::string, int>> counts;
    std::string expected;
  } cases[] = {
      {"", 0, {}, "2026年3月7日\n已完成:0套键盘\n第1套已收集:0/83"},  // fresh install
      {"@1",
       1,
       {{"already_collected_key_num", 83}, {"already_collected_key_num@1", 12}},
       "2026年3月7日\n已完成:1套键盘\n第2套已收集:12/83"},
      // The count is the current set's, not the newest one's.
      {"@1",
       3,
       {{"already_collected_key_num@1", 5}, {"already_collected_key_num@3", 40}},
       "2026年3月7日\n已完成:3套键盘\n第2套已收集:5/83"},
      // The largest set index a store can hold still shows its number.
      {"@2147483647",
       2147483647,
       {},
       "2026年3月7日\n已完成:2147483647套键盘\n第2147483648套已收集:0/83"},
  };
  for (const Case& c : cases) {
    GameRun g;
    if (!c.suffix.empty()) g.put_string("keyboard_num", c.suffix);
    if (c.total) g.put_int("keyboard_num_total", c.total);
    for (const auto& [k, v] : c.counts) g.put_int(k, v);
    g.start();
    g.engine().clock().fix(1772884800);  // 2026-03-07 12:00 UTC (noon: same date in every zone
                                         // within +-11 h)
    g.step();
    EXPECT_EQ(text_of(g, "/Canvas/InfoText"), c.expected) << c.suffix;
  }
}

// A store that cannot keep what is collected says so on screen, not only in the log: one
// that can only be read shows its progress, one that cannot be opened at all shows a fresh
// count; either way the folder then refuses key images, whose flags could not be kept.
TEST(TitleScreen, AStoreThatCannotKeepProgressSaysSoInTheInfoText) {
  const std::string line = "\n错误:已收集的键不会保存";
  {
    SCOPED_TRACE("-wal a directory: read as it is");
    GameRun g;
    g.put_int("already_collected_key_num", 12);
    std::filesystem::create_directory(g.data_dir() / "prefs.sqlite-wal");
    g.start();
    g.engine().clock().fix(1772884800);
    g.step();
    EXPECT_EQ(text_of(g, "/Canvas/InfoText"),
              "2026年3月7日\n已完成:0套键盘\n第1套已收集:12/83" + line);
    EXPECT_TRUE(g.prefs().read_only());
    const std::vector<std::uint8_t> png = {1, 2, 3};
    EXPECT_FALSE(ks::persistence(g.engine()).folder().write_atomic("5", png));
    EXPECT_FALSE(std::filesystem::exists(g.data_dir() / "5"));
    EXPECT_EQ(g.engine().log().lines().back().text, "files: not saving '" +
                                                        (g.data_dir() / "5").string() +
                                                        "': the progress store cannot be written");
  }
  {
    SCOPED_TRACE("the store file a directory: not opened at all");
    GameRun g;
    std::filesystem::create_directory(g.data_dir() / "prefs.sqlite");
    g.start();
    g.engine().clock().fix(1772884800);
    g.step();
    EXPECT_EQ(text_of(g, "/Canvas/InfoText"),
              "2026年3月7日\n已完成:0套键盘\n第1套已收集:0/83" + line);
    EXPECT_TRUE(g.prefs().stand_in());
  }
}

TEST(TitleScreen, StartGrowsTheMaskPanelAndLoadsTheKeyboardSceneHalfASecondLater) {
  for (const float dt : {1.0f / 60, 1.0f / 30}) {
    SCOPED_TRACE(dt);
    GameRun g;
    GameRun::Options o;
    o.dt = dt;
    g.start(o);
    g.step();
    EXPECT_FALSE(shown(g, "/Canvas/MaskPanel"));
    const ks::Vec2 p = g.screen_point("/Canvas/StartButton");
    g.finger_down(1, p);
    g.step();
    g.finger_up(1, p);
    g.step();  // the click: the first step runs in it, the second at the end of its frame
    ASSERT_TRUE(shown(g, "/Canvas/MaskPanel"));
    // The panel grows from nothing towards 1.1 by factor 7 each frame, for half a second.
    const int steps = test::countdown_steps(0.5f, dt);
    const std::vector<float> path = test::smooth_path(0, 1.1f, 7, dt, steps);
    std::vector<float> seen{g.get("/Canvas/MaskPanel").local_scale().x};
    while (g.engine().scene_name() == game::kTitleScene && seen.size() < path.size() + 5) {
      const ks::Vec3 s = g.get("/Canvas/MaskPanel").local_scale();
      EXPECT_EQ(s.x, s.y);
      EXPECT_EQ(s.x, s.z);
      g.step();
      if (g.engine().scene_name() == game::kTitleScene)
        seen.push_back(g.get("/Canvas/MaskPanel").local_scale().x);
    }
    EXPECT_EQ(g.engine().scene_name(), game::kKeyboardScene);
    // Every step's scale, then the scene change at the end of the frame after the last one.
    ASSERT_EQ(seen.size(), path.size() - 1);
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_FLOAT_EQ(seen[i], path[i + 1]) << i;
    EXPECT_EQ(g.prefs().get_string("keyboard_num"), "");  // continuing writes nothing
  }
}

TEST(TitleScreen, TheMaskPanelTakesEveryTouchDuringTheTransition) {
  struct Case {
    const char* name;
    std::string suffix;
    int total;
    int newest_collected;                  // keys collected in the newest set
    std::function<void(GameRun&)> during;  // touches while the panel grows
    std::function<void(GameRun&)> before;  // a press held from before the transition
  } cases[] = {
      {"next", "@3", 5, 0, [](GameRun& g) { g.tap("/Canvas/NextKeyboardButton"); }, nullptr},
      {"previous", "@3", 5, 0, [](GameRun& g) { g.tap("/Canvas/PreviousKeyboardButton"); },
       nullptr},
      {"+", "", 2, 83, [](GameRun& g) { g.tap("/Canvas/NewKeyboardButton"); }, nullptr},
      {"links", "", 0, 0,
       [](GameRun& g) {
         g.tap("/Canvas/ForumButton");
         g.tap("/Canvas/VideoButton");
       },
       nullptr},
      {"start again", "", 0, 0, [](GameRun& g) { g.tap("/Canvas/StartButton"); }, nullptr},
      {"next held from before", "@3", 5, 0,
       [](GameRun& g) { g.finger_up(2, g.screen_point("/Canvas/NextKeyboardButton")); },
       [](GameRun& g) { g.finger_down(2, g.screen_point("/Canvas/NextKeyboardButton")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameRun g;
    if (!c.suffix.empty()) g.put_string("keyboard_num", c.suffix);
    if (c.total) g.put_int("keyboard_num_total", c.total);
    if (c.newest_collected)
      g.put_int("already_collected_key_num@" + std::to_string(c.total), c.newest_collected);
    g.start();
    g.step();
    if (c.before) {
      c.before(g);
      g.step();
    }
    g.tap("/Canvas/StartButton");  // the click: the transition starts in the second frame
    ASSERT_TRUE(shown(g, "/Canvas/MaskPanel"));
    const std::uint64_t began = g.engine().frame_count();
    g.step();
    c.during(g);
    // The panel has grown undisturbed towards 1.1 by 7 x frame time a move: one move at the
    // click, then one at the end of each frame.
    const int moves = static_cast<int>(g.engine().frame_count() - began) + 2;
    const float expected = 1.1f * (1 - std::pow(1 - 7.0f / 60, static_cast<float>(moves)));
    EXPECT_NEAR(g.get("/Canvas/MaskPanel").local_scale().x, expected, 1e-5f);
    // ... and the keyboard scene comes as after an undisturbed half second (the timer, a
    // float, is a hair above 0 after 30 frame times: the 31st move ends it).
    ASSERT_GT(g.step_until([&] { return g.engine().scene_name() == game::kKeyboardScene; }, 60), 0);
    EXPECT_EQ(g.engine().frame_count() - began, 29u);
    EXPECT_EQ(g.engine().scene_name(), game::kKeyboardScene);
    EXPECT_EQ(g.prefs().get_string("keyboard_num"), c.suffix);
    EXPECT_EQ(g.prefs().get_int("keyboard_num_total"), c.total);
    EXPECT_TRUE(g.engine().backend<ks::UrlOpener>()->opened.empty());
  }
}

struct SetCase {
  std::string name;
  std::string suffix;
  int total;
  std::vector<std::pair<std::string, int>> counts;
  bool pre_shown, next_shown, new_shown;
  std::string pre_label, start_label, next_label;
  bool pre_clickable, next_clickable;
};

TEST(KeyboardSetManager, ButtonsFollowTheCurrentAndNewestSets) {
  const SetCase cases[] = {
      {"only the first set", "", 0, {}, false, false, false, "", "开始", "", false, false},
      {"first set complete",
       "",
       0,
       {{"already_collected_key_num", 83}},
       false,
       false,
       true,
       "",
       "开始",
       "",
       false,
       false},
      {"first of two", "", 1, {}, true, true, false, "无", "1", "2", false, true},
      {"second of two", "@1", 1, {}, true, true, false, "1", "2", "无", true, false},
      {"fourth of six", "@3", 5, {}, true, true, false, "3", "4", "5", true, true},
      {"newest complete, current not",
       "",
       2,
       {{"already_collected_key_num", 10}, {"already_collected_key_num@2", 83}},
       true,
       true,
       true,
       "无",
       "1",
       "2",
       false,
       true},
      {"next to the largest index",
       "@2147483646",
       2147483647,
       {},
       true,
       true,
       false,
       "2147483646",
       "2147483647",
       "2147483648",
       true,
       true},
      {"current complete, newest not",
       "",
       1,
       {{"already_collected_key_num", 83}, {"already_collected_key_num@1", 82}},
       true,
       true,
       false,
       "无",
       "1",
       "2",
       false,
       true},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.name);
    GameRun g;
    if (!c.suffix.empty()) g.put_string("keyboard_num", c.suffix);
    if (c.total) g.put_int("keyboard_num_total", c.total);
    for (const auto& [k, v] : c.counts) g.put_int(k, v);
    g.start();
    g.step();
    EXPECT_EQ(shown(g, "/Canvas/PreviousKeyboardButton"), c.pre_shown);
    EXPECT_EQ(shown(g, "/Canvas/NextKeyboardButton"), c.next_shown);
    EXPECT_EQ(shown(g, "/Canvas/NewKeyboardButton"), c.new_shown);
    EXPECT_EQ(text_of(g, "/Canvas/StartButton/Text"), c.start_label);
    if (c.pre_shown) {
      EXPECT_EQ(text_of(g, "/Canvas/PreviousKeyboardButton/Text"), c.pre_label);
      EXPECT_EQ(text_of(g, "/Canvas/NextKeyboardButton/Text"), c.next_label);
      EXPECT_EQ(clickable(g, "/Canvas/PreviousKeyboardButton"), c.pre_clickable);
      EXPECT_EQ(clickable(g, "/Canvas/NextKeyboardButton"), c.next_clickable);
    }
  }
}

TEST(KeyboardSetManager, SwitchingWritesTheNeighbourSuffixAndLoadsTheScene) {
  struct Case {
    std::string suffix;
    int total;
    std::string button, expected;
  } cases[] = {
      {"@3", 5, "/Canvas/PreviousKeyboardButton", "@2"},
      {"@3", 5, "/Canvas/NextKeyboardButton", "@4"},
      {"@1", 1, "/Canvas/PreviousKeyboardButton", ""},
  };
  for (const Case& c : cases) {
    GameRun g;
    g.put_string("keyboard_num", c.suffix);
    g.put_int("keyboard_num_total", c.total);
    g.start();
    g.step();
    g.tap(c.button);
    EXPECT_EQ(g.prefs().get_string("keyboard_num"), c.expected) << c.button;
    EXPECT_FALSE(clickable(g, "/Canvas/StartButton"));
    EXPECT_FALSE(clickable(g, "/Canvas/PreviousKeyboardButton"));
    EXPECT_FALSE(clickable(g, "/Canvas/NextKeyboardButton"));
    EXPECT_GT(g.step_until([&] { return g.engine().scene_name() == game::kKeyboardScene; }, 60), 0);
  }
}

TEST(KeyboardSetManager, DisabledButtonsDoNothing) {
  GameRun g;
  g.put_string("keyboard_num", "@1");
  g.put_int("keyboard_num_total", 1);
  g.start();
  g.step();
  g.tap("/Canvas/NextKeyboardButton");  // "无"
  g.step(40);
  EXPECT_EQ(g.prefs().get_string("keyboard_num"), "@1");
  EXPECT_EQ(g.engine().scene_name(), game::kTitleScene);
}

TEST(KeyboardSetManager, NewSetFollowsTheNewestAndASecondPressRepeatsTheSameValues) {
  GameRun g;
  g.put_int("keyboard_num_total", 2);
  g.put_int("already_collected_key_num@2", 83);
  g.start();
  g.step();
  ASSERT_TRUE(shown(g, "/Canvas/NewKeyboardButton"));
  g.tap("/Canvas/NewKeyboardButton");
  EXPECT_EQ(g.prefs().get_int("keyboard_num_total"), 3);
  EXPECT_EQ(g.prefs().get_string("keyboard_num"), "@3");
  // A second press during the transition (the mask panel takes taps, so straight through the
  // operation): the total read at start is used again.
  g.engine().scene().find_component<game::KeyboardSetManager>()->start_new_set();
  g.step();
  EXPECT_EQ(g.prefs().get_int("keyboard_num_total"), 3);
  EXPECT_EQ(g.prefs().get_string("keyboard_num"), "@3");
  EXPECT_GT(g.step_until([&] { return g.engine().scene_name() == game::kKeyboardScene; }, 60), 0);
}

TEST(KeyboardSetManager, NoNewSetPastTheLargestIndex) {
  GameRun g;
  g.put_string("keyboard_num", "@2147483647");
  g.put_int("keyboard_num_total", 2147483647);
  g.put_int("already_collected_key_num@2147483647", 83);
  g.start();
  g.step();
  ASSERT_TRUE(shown(g, "/Canvas/NewKeyboardButton"));
  g.tap("/Canvas/NewKeyboardButton");
  g.step(40);
  EXPECT_EQ(g.prefs().get_int("keyboard_num_total"), 2147483647);
  EXPECT_EQ(g.prefs().get_string("keyboard_num"), "@2147483647");
  EXPECT_EQ(g.engine().scene_name(), game::kTitleScene);
}

TEST(TitleScreen, LinkButtonsOpenTheConfiguredAddresses) {
  GameRun g;
  g.start();
  g.step();
  g.tap("/Canvas/ForumButton");
  g.tap("/Canvas/VideoButton");
  const auto& opened = g.engine().backend<ks::UrlOpener>()->opened;
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], ks::setting(g.engine(), "forum_url"));
  EXPECT_EQ(opened[1], ks::setting(g.engine(), "video_url"));
  EXPECT_EQ(opened[0].rfind("https://", 0), 0u);
}

}  // namespace
