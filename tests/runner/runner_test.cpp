// The runner as tests and tools drive it: which backends a headless run gets, and a run
// that survives a bad scene change.
#include <gtest/gtest.h>

#include "platform/render.h"
#include "support/game_run.h"

namespace {

using test::GameRun;

TEST(Runner, HeadlessRunsHaveARendererOnlyWhenTheyDraw) {
  GameRun plain;
  plain.start();
  EXPECT_EQ(plain.runner().renderer(), nullptr);
  EXPECT_EQ(plain.engine().backend<ks::Renderer>(), nullptr);

  GameRun drawn;
  GameRun::Options o;
  o.render = true;
  o.screen_w = 108;
  o.screen_h = 192;
  drawn.start(o);
  ks::Renderer* r = drawn.runner().renderer();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r, drawn.engine().backend<ks::Renderer>());
  drawn.step();
  const ks::TexturePtr frame = r->read_frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width(), 108);
  EXPECT_EQ(frame->height(), 192);
}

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
