// The mask panels cover the whole window whatever its shape: drawn offscreen in the middle
// of the title's transition and in the first frame of the keyboard scene, every pixel is
// the panel's black.
#include <gtest/gtest.h>

#include "platform/render.h"
#include "support/game_run.h"

namespace {

TEST(MaskPanel, CoversTheWholeScreenAtAnyAspectRatio) {
  struct Case {
    const char* scene;
    int w, h;
  };
  for (const Case& c : {Case{"title", 1920, 1080}, Case{"title", 1080, 1920},
                        Case{"title", 2400, 600}, Case{"1", 1920, 1080}, Case{"1", 1080, 1920}}) {
    SCOPED_TRACE(std::string(c.scene) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    test::GameRun run;
    run.start({.scene = c.scene, .render = true, .screen_w = c.w, .screen_h = c.h});
    ks::GameObject* panel = run.find("/Canvas/MaskPanel");
    ASSERT_NE(panel, nullptr);
    if (std::string(c.scene) == "title") {
      run.step(5);
      run.tap("/Canvas/StartButton");
      // Halfway through the growth (0.5 s), as the keyboard scene is about to load.
      ASSERT_GT(run.step_until([&] { return panel->local_scale().x >= 1.0f; }, 40), 0);
    } else {
      run.step();  // the panel starts shrinking away at once
      ASSERT_TRUE(panel->active_self());
      ASSERT_LT(panel->local_scale().x, 1.0f);
    }
    const ks::TexturePtr frame = run.runner().renderer()->read_frame();
    ASSERT_EQ(frame->width(), c.w);
    int lit = 0;
    for (int y = 0; y < c.h; y += 8)
      for (int x = 0; x < c.w; x += 8) {
        const ks::Rgba8 p = frame->get_pixel(x, y);
        lit += p.r + p.g + p.b > 0;
      }
    EXPECT_EQ(lit, 0);
  }
}

}  // namespace
