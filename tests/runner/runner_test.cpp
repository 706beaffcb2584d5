// The runner as tests and tools drive it: a run that survives a bad scene change.
#include <gtest/gtest.h>

#include "support/game_run.h"

namespace {

using test::GameRun;

TEST(Runner, AMissingSceneAtRunTimeIsLoggedAndTheRunGoesOn) {
  GameRun g;
  g.start();
  g.step();
  g.engine().load_scene("no_such_scene");
  ASSERT_NO_THROW(g.step());
  EXPECT_EQ(g.engine().scene_name(), "title");
  const std::vector<ks::Log::Line>& lines = g.engine().log().lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().level, ks::Log::Level::error);
  EXPECT_EQ(lines.back().text,
            "scene \"no_such_scene\" not loaded, \"title\" goes on: "
            "scenes/no_such_scene.json: cannot open file");
  // The title screen still works: its start button leads to the keyboard scene.
  g.tap("/Canvas/StartBtn");
  EXPECT_GT(g.step_until([&] { return g.engine().scene_name() == "1"; }, 60), 0);
}

}  // namespace
