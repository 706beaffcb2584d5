// Edges of the frame: a GPU draws four samples per pixel; a software rasteriser (the tests'
// llvmpipe) draws a plain frame, where multisampling cost most of a frame, and smooths its 3D
// edges with one pass over the frame. There the edge of a tilted quad blends with the
// background while the inside and the background stay pure, and widgets, drawn after that
// pass, keep hard edges.
#include <map>

#include "platform/mathx.h"
#include "render_fixture.h"

namespace rtest {
namespace {

TEST_F(RenderFixture, ASoftwareDriverSmoothsThe3DEdgesOfAPlainFrame) {
  open(200, 100);
  camera({0, 0, -5}, true, 1);
  auto white = std::make_shared<ks::Texture>(4, 4, false);
  for (auto& p : white->pixels()) p = kWhite;
  white->upload();
  // A quad turned 30 degrees in the left half, a widget turned as much in the right half.
  quad({-1, 0, 0}, white).object().set_rotation(ks::euler_degrees({0, 0, 30}));
  auto& w = engine->scene().create_object("badge");
  auto& rt = w.add<ks::RectTransform>();
  rt.anchor_min = rt.anchor_max = {0.75f, 0.5f};
  rt.size_delta = {500, 500};
  w.set_local_rotation(ks::euler_degrees({0, 0, 30}));
  w.add<ks::RawImage>().color = {1, 1, 1, 1};
  draw();
  EXPECT_EQ(renderer->samples(), 0) << renderer->window().gl_renderer();
  // Green levels -> pixels (red background: 0, the quad and the widget: 255), per half.
  std::map<int, int> quad_greens, widget_greens;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) ++(x < 100 ? quad_greens : widget_greens)[at(x, y).g];
  int edge = 0;
  for (const auto& [g, n] : quad_greens)
    if (g != 0 && g != 255) edge += n;
  // The quad's outline is about 4 x 50 pixels long; most of its pixels are blended.
  EXPECT_GT(edge, 100);
  EXPECT_GT(quad_greens[255], 50 * 50 - 4 * 50);
  EXPECT_EQ(at(50, 50), kWhite);
  EXPECT_EQ(at(2, 2), (ks::Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(widget_greens.size(), 2u) << "the widget's edges are hard";
}

}  // namespace
}  // namespace rtest
