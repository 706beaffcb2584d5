// The runner as tests and tools drive it: a run that survives a bad scene change.
#include <gtest/gtest.h>

#include <fstream>

#include "navigation/scenes.h"
#include "platform/files.h"
#include "platform/window.h"
#include "support/game_run.h"
#include "support/temp_dir.h"

namespace {

using test::GameRun;

TEST(Runner, AMissingSceneAtRunTimeIsLoggedAndTheRunGoesOn) {
  GameRun g;
  g.start();
  g.step();
  g.engine().load_scene("no_such_scene");
  ASSERT_NO_THROW(g.step());
  EXPECT_EQ(g.engine().scene_name(), game::kTitleScene);
  const std::vector<ks::Log::Line>& lines = g.engine().log().lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().level, ks::Log::Level::error);
  EXPECT_EQ(lines.back().text,
            "scene \"no_such_scene\" not loaded, \"title\" goes on: "
            "scenes/no_such_scene.json: cannot open file");
  // The title screen still works: its start button leads to the keyboard scene.
  g.tap("/Canvas/StartButton");
  EXPECT_GT(g.step_until([&] { return g.engine().scene_name() == game::kKeyboardScene; }, 60), 0);
}

// The window's place and size are remembered in the data folder; a file that is not a
// place is ignored and the window opens at its default.
TEST(Runner, WindowPlaceIsKeptInTheDataFolder) {
  test::TempDir dir;
  ks::Log log;
  log.echo = false;
  ks::DataFolder folder(dir.path(), log);
  ks::WindowOptions w;
  ks::load_window_place(folder, w);  // nothing remembered yet
  EXPECT_EQ(w.width, 540);
  EXPECT_FALSE(w.x.has_value());
  ASSERT_TRUE(ks::save_window_place(folder, -20, 35, 800, 600));
  ks::load_window_place(folder, w);
  EXPECT_EQ(w.x, -20);
  EXPECT_EQ(w.y, 35);
  EXPECT_EQ(w.width, 800);
  EXPECT_EQ(w.height, 600);
  EXPECT_TRUE(log.lines().empty());

  for (const char* bad : {"not json", "[1, 2]", R"({"x": 1, "y": 2, "width": 800})",
                          R"({"x": 1, "y": 2, "width": 199, "height": 600})",
                          R"({"x": 1, "y": 2, "width": 800, "height": 9000})",
                          R"({"x": "1", "y": 2, "width": 800, "height": 600})",
                          R"({"x": 1.5, "y": 2, "width": 800, "height": 600})"}) {
    SCOPED_TRACE(bad);
    std::ofstream(dir.path() / "window.json") << bad;
    ks::WindowOptions fresh;
    ks::load_window_place(folder, fresh);
    EXPECT_EQ(fresh.width, 540);
    EXPECT_EQ(fresh.height, 960);
    EXPECT_FALSE(fresh.x.has_value());
    ASSERT_FALSE(log.lines().empty());
    EXPECT_NE(log.lines().back().text.find("not a window place"), std::string::npos);
  }
}

}  // namespace
