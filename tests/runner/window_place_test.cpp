// Where the window opens: inside the usable area of a display, at the place it remembers
// when that is still on a display.
#include <gtest/gtest.h>

#include "platform/window.h"

namespace {

using ks::ScreenRect;

TEST(WindowPlace, InsideTheUsableAreaAtTheRememberedPlaceWhenItIsOnADisplay) {
  const ScreenRect laptop{0, 27, 1366, 741};  // 1366 x 768 under a 27-pixel panel
  const ScreenRect full_hd{0, 0, 1920, 1050};
  const ScreenRect right{1920, 0, 1280, 1024}, left{-1280, 0, 1280, 1024};
  struct Case {
    const char* what;
    std::vector<ScreenRect> displays;
    std::optional<int> x, y;
    ScreenRect expected;
  } cases[] = {
      // 741 - 30 (title bar) = 711 high, 540 x 960's shape kept: 399 x 711.
      {"1366 x 768: shrunk and centred under the panel", {laptop}, {}, {}, {483, 57, 399, 711}},
      {"large enough: centred, title bar inside", {full_hd}, {}, {}, {690, 60, 540, 960}},
      {"remembered on the display", {full_hd}, 100, 50, {100, 50, 540, 960}},
      {"remembered a little low: moved up", {full_hd}, 100, 100, {100, 90, 540, 960}},
      {"remembered on a display that is gone", {full_hd}, 2000, 200, {690, 60, 540, 960}},
      {"remembered on the second display", {full_hd, right}, 2000, 50, {2000, 50, 540, 960}},
      {"remembered on a display left of the first",
       {full_hd, left},
       -1000,
       40,
       {-1000, 40, 540, 960}},
      {"remembered too low: moved up and shrunk", {laptop}, 100, 300, {100, 57, 399, 711}},
      {"remembered above the top: moved down", {full_hd}, 100, 10, {100, 30, 540, 960}},
      // 10 of the title bar's 100 pixels on the display: not enough to grab it.
      {"only a sliver of the title bar on", {full_hd}, -90, 100, {690, 60, 540, 960}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ks::place_window(540, 960, c.x, c.y, c.displays), c.expected);
  }
}

TEST(WindowPlace, TheWindowManagersFrameIsKeptInsideToo) {
  const ks::WindowFrame frame{40, 5, 5, 5};
  const ScreenRect r = ks::place_window(540, 960, {}, {}, {{0, 0, 1366, 768}}, frame);
  EXPECT_EQ(r.y, 40);
  EXPECT_EQ(r.h, 768 - 45);
  EXPECT_EQ(r.w, 540 * 723 / 960);
  EXPECT_EQ(r.x, 5 + (1366 - 10 - r.w) / 2);
}

}  // namespace
