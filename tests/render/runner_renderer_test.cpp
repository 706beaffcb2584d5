// The runner's renderer: headless runs draw only when asked to (they open a GL context, so
// this lives with the other drawing tests).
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

}  // namespace
