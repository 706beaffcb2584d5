// The keyboard scene as a player sees it in the default 540 x 960 window, drawn by the game
// itself: the remaining-step label under the track is as large as the title screen's text,
// and the scene's buttons wear the title screen's colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>

#include "board/board_key.h"
#include "effects/scale_tween.h"
#include "platform/render.h"
#include "platform/widgets.h"
#include "run/run_controller.h"
#include "support/board_keys.h"
#include "support/game_run.h"
#include "support/keyboard_run.h"

namespace {

class KeyboardLook : public ::testing::Test, public test::KeyboardRun {
 protected:
  static void start(test::GameRun& run, const std::string& scene) {
    test::GameRun::Options o = options(5);
    o.scene = scene;
    o.render = true;
    o.screen_w = 540;
    o.screen_h = 960;
    run.start(o);
  }
  bool button_up(const char* path) {
    ks::GameObject* b = g.find(path);
    if (b == nullptr || !b->active_in_hierarchy()) return false;
    auto* s = b->get<game::ScaleTween>();
    return (s == nullptr || !s->is_running) && b->local_scale().x == 1.0f;
  }
  // The waiting phase with the keyboard built and the start button armed.
  void to_waiting() {
    start(g, "1");
    KeyboardRun::to_waiting();
  }
  // Then the run after the intro, the first question up, the square view slid in.
  void to_first_question() {
    g.tap("/Canvas/StartButton");
    ASSERT_GT(g.step_until([&] { return button_up("/Canvas/StartJudgingButton"); }, 600), 0);
  }
  static ks::TexturePtr frame(test::GameRun& run) {
    return run.engine().backend<ks::Renderer>()->read_frame();
  }
  // A button's fill just inside its lower-left corner, and its darkest pixel (the ink of
  // its label where a glyph covers a whole pixel).
  static std::pair<ks::Rgba8, ks::Rgba8> fill_and_ink(test::GameRun& run, const std::string& path) {
    const ks::TexturePtr f = frame(run);
    ks::Vec2 c[4];
    run.get(path).get<ks::RectTransform>()->screen_corners(c);
    const ks::Rgba8 fill = at(*f, static_cast<int>(c[0].x) + 4, static_cast<int>(c[0].y) + 4);
    ks::Rgba8 ink = fill;
    for (int y = static_cast<int>(c[0].y) + 1; y < static_cast<int>(c[2].y); ++y)
      for (int x = static_cast<int>(c[0].x) + 1; x < static_cast<int>(c[2].x); ++x) {
        const ks::Rgba8 p = at(*f, x, y);
        if (p.r + p.g + p.b < ink.r + ink.g + ink.b) ink = p;
      }
    return {fill, ink};
  }
  // Pixel with the origin at the bottom-left, as screen points are.
  static ks::Rgba8 at(const ks::Texture& f, int x, int y) {
    return f.get_pixel(x, f.height() - 1 - y);
  }
};

// The label's yellow, well inside its glyphs (the edges blend with the navy behind).
bool label_ink(ks::Rgba8 c) {
  return c.r > 170 && c.g > 130 && c.b < 150 && c.r - c.b > 90;
}

// The milestone label under the cube ("11" at the start of a first run), seen by the square
// view with the camera at rest (10 units behind the body) and pulled back as far as the
// camera follow takes it while the cube rolls (12 units). Its digits are as high as the
// title's info text (24 pixels at this window) or nearly, and stand below the track's
// front edge, so the floor never cuts them.
TEST_F(KeyboardLook, MilestoneLabelIsLargeAndClearOfTheTrack) {
  to_waiting();
  to_first_question();
  ks::Text3D& label = *tc().milestone_labels.at(0);
  ASSERT_EQ(label.text, "11");
  // Keys fly everywhere around the cube: put them away so only the label is yellow.
  for (const auto& k : test::board_keys(tc())) k->object().set_active(false);
  ks::Camera& cam = *tc().square_camera;
  struct Case {
    float distance;
    int digit_height;        // pixels, as drawn by a GPU (multisampled)
    int plain_digit_height;  // as drawn plain (a software driver)
  };
  struct Ink {
    int low, high, left, right;
    int height() const { return high - low + 1; }
  };
  // The label's ink in the square view, within two unit widths of its centre, in the next
  // frame drawn.
  auto ink = [&] {
    g.step();
    const ks::TexturePtr f = frame(g);
    const ks::Vec3 centre = cam.world_to_screen_point(label.object().position());
    Ink k{f->height(), -1, f->width(), -1};
    for (int y = 210; y < 750; ++y)
      for (int x = static_cast<int>(centre.x) - 100; x < static_cast<int>(centre.x) + 100; ++x)
        if (label_ink(at(*f, x, y)))
          k = {std::min(k.low, y), std::max(k.high, y), std::min(k.left, x), std::max(k.right, x)};
    return std::pair{k, centre.x};
  };
  const bool plain = g.runner().renderer()->samples() == 0;
  for (const Case c : {Case{10, 28, 28}, Case{12, 23, 24}}) {
    SCOPED_TRACE(c.distance);
    const ks::Vec3 local = cam.object().local_position();
    cam.object().set_local_position({local.x, local.y, -c.distance});
    const auto [seen, centre_x] = ink();
    ASSERT_GE(seen.high, 0) << "no label drawn";
    EXPECT_EQ(seen.height(), plain ? c.plain_digit_height : c.digit_height);
    EXPECT_NEAR((seen.left + seen.right) / 2.0f, centre_x, 2.0f) << "centred under the cube";
    // Without the floor in front of it the label shows no more than with it.
    tc().floor->set_active(false);
    const Ink whole = ink().first;
    tc().floor->set_active(true);
    EXPECT_EQ(seen.high, whole.high) << "the track hides the top of the digits";
  }
}

// Every button of the keyboard scene is filled with one of the title screen's button
// colours and labelled in its ink, with the two answers in two different colours (they
// swap places after each roll, so colour tells them apart at a glance): "same" in the
// start button's yellow, "different" in the light blue of the title's set buttons.
TEST_F(KeyboardLook, ButtonsWearTheTitleScreensColours) {
  // The title with one completed set, so the set buttons are shown beside the start button.
  ks::Rgba8 yellow, blue, ink;
  {
    test::GameRun title;
    title.put_int("keyboard_num_total", 1);
    start(title, "title");
    title.step(30);
    ks::Rgba8 blue_ink;
    std::tie(yellow, ink) = fill_and_ink(title, "/Canvas/StartButton");
    std::tie(blue, blue_ink) = fill_and_ink(title, "/Canvas/NextKeyboardButton");
    ASSERT_EQ(blue_ink, ink);
    ASSERT_NE(yellow, blue);
  }

  struct Case {
    const char* path;
    ks::Rgba8 fill;
  };
  auto check = [&](const Case& c) {
    SCOPED_TRACE(c.path);
    const auto [fill, label] = fill_and_ink(g, c.path);
    EXPECT_EQ(fill, c.fill);
    EXPECT_EQ(label, ink);
  };
  to_waiting();
  g.step();
  check({"/Canvas/StartButton", yellow});
  to_first_question();
  check({"/Canvas/StartJudgingButton", yellow});
  // The answer buttons in the start-judge button's place, shown directly: the step loop
  // that shows them is the run's to test, their look is this test's.
  g.get("/Canvas/StartJudgingButton").set_active(false);
  g.get("/Canvas/SameButton").set_active(true);
  g.get("/Canvas/DifferentButton").set_active(true);
  g.step();
  for (const Case& c : {Case{"/Canvas/SameButton", yellow}, Case{"/Canvas/DifferentButton", blue}})
    check(c);
}

}  // namespace
