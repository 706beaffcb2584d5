// The title screen as the player sees it: a headless run of the real binary writes a
// screenshot in which the info text's three lines are drawn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/png.h"
#include "support/game_run.h"

namespace {

TEST(TitleScreenshot, InfoTextHasThreeVisibleLines) {
  test::GameRun data;  // only for its fresh folder
  const auto shot = data.data_dir() / "t.png";
  const std::string cmd = std::string(KS_KEYSWARM_BIN) + " --headless --data-dir " +
                          data.data_dir().string() + " --frames 30 --screenshot " + shot.string() +
                          " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(shot, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  ks::Texture tex;
  ks::Log log;
  ASSERT_TRUE(ks::decode_png(bytes, tex, log, "screenshot"));
  ASSERT_EQ(tex.width(), 1080);
  ASSERT_EQ(tex.height(), 1920);

  // Rows (top-down, as in the file) of the info text's box that hold bright text pixels.
  auto bright_row = [&](int y) {
    int n = 0;
    for (int x = 60; x < 1020; ++x) {
      const ks::Rgba8 c = tex.get_pixel(x, y);
      n += (c.r > 200 && c.g > 200 && c.b > 200) ? 1 : 0;
    }
    return n > 4;
  };
  // A line is a run of bright rows; gaps of fewer than 12 rows are inside a line (the
  // strokes of a character can leave small ones).
  int bands = 0, last_bright = -100;
  for (int y = 480; y < 940; ++y) {
    if (!bright_row(y)) continue;
    if (y - last_bright >= 12) ++bands;
    last_bright = y;
  }
  EXPECT_EQ(bands, 3);
}

}  // namespace
