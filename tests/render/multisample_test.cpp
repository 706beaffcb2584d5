// The frame is multisampled: the edge of a tilted quad blends with the background in steps
// of a quarter (four samples per pixel), while the inside and the background stay pure.
#include <map>

#include "platform/mathx.h"
#include "render_fixture.h"

namespace rtest {
namespace {

TEST_F(RenderFixture, EdgesAreMultisampledInQuarterSteps) {
  open(100, 100);
  camera({0, 0, -5}, true, 1);
  auto white = std::make_shared<ks::Texture>(4, 4, false);
  for (auto& p : white->pixels()) p = kWhite;
  white->upload();
  quad({0, 0, 0}, white).object().set_rotation(ks::euler_degrees({0, 0, 30}));
  draw();
  std::map<int, int> greens;  // green level -> pixels (red background: 0, the quad: 255)
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) ++greens[at(x, y).g];
  int edge = 0;
  for (const auto& [g, n] : greens) {
    if (g == 0 || g == 255) continue;
    edge += n;
    // 1, 2 or 3 of the 4 samples covered.
    const bool quarter = std::abs(g - 64) <= 1 || std::abs(g - 128) <= 1 || std::abs(g - 191) <= 1;
    EXPECT_TRUE(quarter) << "green " << g << " on " << n << " pixels";
  }
  // The quad's outline is about 4 x 50 pixels long; most of its pixels are partly covered.
  EXPECT_GT(edge, 100);
  EXPECT_GT(greens[255], 50 * 50 - 4 * 50);
}

}  // namespace
}  // namespace rtest
