// Edges of the frame: a GPU draws four samples per pixel; a software rasteriser (the tests'
// llvmpipe) draws a plain frame, where multisampling cost most of a frame. There the edge of
// a tilted quad is a hard step: every pixel is the quad's or the background's.
#include <map>

#include "engine/mathx.h"
#include "render_fixture.h"

namespace rtest {
namespace {

TEST_F(RenderFixture, ASoftwareDriverDrawsAPlainFrameWithHardEdges) {
  open(100, 100);
  camera({0, 0, -5}, true, 1);
  auto white = std::make_shared<ks::Texture>(4, 4, false);
  for (auto& p : white->pixels()) p = kWhite;
  white->upload();
  quad({0, 0, 0}, white).object().set_rotation(ks::euler_degrees({0, 0, 30}));
  draw();
  EXPECT_EQ(renderer->samples(), 0) << renderer->window().gl_renderer();
  std::map<int, int> greens;  // green level -> pixels (red background: 0, the quad: 255)
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) ++greens[at(x, y).g];
  EXPECT_EQ(greens.size(), 2u) << "no pixel is partly covered";
  // The quad is 50 x 50 pixels, turned.
  EXPECT_NEAR(greens[255], 50 * 50, 60);
}

}  // namespace
}  // namespace rtest
