// Cameras: projections, viewports (also off screen), depth order, layers, screen rays.
#include <cmath>

#include "render_fixture.h"

namespace rtest {
namespace {

using ks::Vec2;
using ks::Vec3;

TEST_F(RenderFixture, PerspectiveCameraShowsTextureUpright) {
  open(200, 200);
  camera({0, 0, -2});
  quad({0, 0, 0});
  draw();
  // fov 60 at distance 2: the unit quad spans about +-43 px around the centre.
  EXPECT_EQ(at(80, 120), kRed) << str(at(80, 120));
  EXPECT_EQ(at(120, 120), kGreen) << str(at(120, 120));
  EXPECT_EQ(at(80, 80), kBlue) << str(at(80, 80));
  EXPECT_EQ(at(120, 80), kWhite) << str(at(120, 80));
  EXPECT_EQ(at(100 + 50, 100), kRed) << "outside the quad: background";
  EXPECT_EQ(at(5, 5), kRed);
}

TEST_F(RenderFixture, OrthographicCameraKeepsProportionsOnAWideScreen) {
  open(200, 100);               // aspect 2
  camera({0, 0, -5}, true, 1);  // half height 1 world unit = 50 px
  quad({0, 0, 0});
  draw();
  // The quad is 1 x 1 world units: 50 x 50 px, from x 75 to 125 and y 25 to 75.
  EXPECT_EQ(at(77, 73), kRed);
  EXPECT_EQ(at(122, 73), kGreen);
  EXPECT_EQ(at(77, 27), kBlue);
  EXPECT_EQ(at(122, 27), kWhite);
  EXPECT_EQ(at(72, 50), kRed);   // background left of the quad
  EXPECT_EQ(at(128, 50), kRed);  // and right of it
  EXPECT_EQ(at(100, 78), kRed);  // and above
}

// Width in pixels of the run of quad pixels (non-red, non-black) on row y.
int quad_run(const RenderFixture& f, int y, int& first) {
  int n = 0;
  first = -1;
  for (int x = 0; x < f.frame.width(); ++x) {
    const ks::Rgba8 c = f.at(x, y);
    if (c != kRed && c != kBlack) {
      if (first < 0) first = x;
      ++n;
    }
  }
  return n;
}

TEST_F(RenderFixture, ViewportsOffScreenAreCutNotSqueezed) {
  struct Case {
    ks::ViewRect rect;
    int red_from, red_to;        // columns (row 50) cleared by the camera, [from, to)
    int quad_first, quad_width;  // the quad's visible columns on row 50 (width 0: none)
  };
  // Screen 200 x 100, orthographic size 1: the quad is 50 px wide at the viewport's centre.
  const Case cases[] = {
      {{0, 0, 1, 1}, 0, 200, 75, 50},
      {{-1, 0, 1, 1}, 0, 0, -1, 0},       // wholly off to the left: nothing drawn
      {{1, 0, 1, 1}, 0, 0, -1, 0},        // wholly off to the right
      {{-0.5f, 0, 1, 1}, 0, 100, 0, 25},  // left half off: its right half shows on the left
      {{0.5f, 0, 1, 1}, 100, 200, 175, 25},
      {{0.25f, 0, 0.5f, 1}, 50, 150, 75, 50},  // narrower view: same scale, narrower sight
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "viewport x " << c.rect.x << " w " << c.rect.w);
    open(200, 100);
    ks::Camera& cam = camera({0, 0, -5}, true, 1);
    cam.viewport = c.rect;
    quad({0, 0, 0});
    draw();
    EXPECT_EQ(renderer->stats().cameras, c.red_to > c.red_from ? 1 : 0);
    for (int x = 0; x < 200; x += 1) {
      const bool cleared = x >= c.red_from && x < c.red_to;
      const ks::Rgba8 p = at(x, 95);  // row above the quad
      ASSERT_EQ(p, cleared ? kRed : kBlack) << "column " << x << " " << str(p);
    }
    int first = 0;
    const int width = quad_run(*this, 50, first);
    EXPECT_NEAR(width, c.quad_width, 1);
    if (c.quad_width > 0) {
      EXPECT_NEAR(first, c.quad_first, 1);
    }
  }
}

TEST_F(RenderFixture, SquareBandParkedOffScreenAndSlidIn) {
  // The square band of a portrait screen: as high as the screen is wide, centred.
  open(100, 200);
  ks::Camera& cam = camera({0, 0, -5}, true, 1);
  const float W = 100, H = 200;
  cam.viewport = {-1, (H - W) * 0.5f / H, 1, W / H};
  draw();
  EXPECT_EQ(at(50, 100), kBlack);
  EXPECT_EQ(renderer->stats().cameras, 0);
  cam.viewport.x = 0;
  draw();
  EXPECT_EQ(at(50, 100), kRed);
  EXPECT_EQ(at(50, 45), kBlack);   // below the band
  EXPECT_EQ(at(50, 155), kBlack);  // above it
  EXPECT_EQ(cam.aspect(), 1.0f);
}

TEST_F(RenderFixture, CamerasDrawInDepthOrder) {
  struct Case {
    float back_depth, front_depth;
    ks::Rgba8 centre;
  };
  // "back" clears to red and sees nothing; "front" keeps the colour and draws the quad.
  const Case cases[] = {{0, 1, kBlue}, {1, 0, kRed}, {-3, 2, kBlue}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.back_depth << " / " << c.front_depth);
    open(200, 100);
    ks::Camera& back = camera({0, 0, -5}, true, 1);
    back.depth = c.back_depth;
    back.culling_mask.bits = 0;
    ks::Camera& front = camera({0, 0, -5}, true, 1);
    front.depth = c.front_depth;
    front.clear_flags = ks::ClearFlags::depth;
    quad({0, 0, 0});
    draw();
    EXPECT_EQ(at(80, 35), c.centre) << str(at(80, 35));  // the quad's blue quadrant
    EXPECT_EQ(at(5, 5), kRed);
  }
}

TEST_F(RenderFixture, CullingMaskSkipsOtherLayers) {
  ks::Camera& cam = camera({0, 0, -5}, true, 1);
  ks::MeshRenderer& r = quad({0, 0, 0});
  r.object().set_layer(7);
  cam.culling_mask.bits = ~(1u << 7);
  draw();
  EXPECT_EQ(at(100, 50), kRed);
  cam.culling_mask.bits = 1u << 7;
  draw();
  EXPECT_NE(at(100, 50), kRed);
  r.set_enabled(false);
  draw();
  EXPECT_EQ(at(100, 50), kRed) << "disabled renderers draw nothing";
}

TEST_F(RenderFixture, ScreenRaysAndScreenPointsAgree) {
  open(200, 100);
  for (bool ortho : {false, true}) {
    for (float vx : {0.0f, -1.0f, 0.25f}) {
      SCOPED_TRACE(testing::Message() << (ortho ? "ortho" : "perspective") << " x " << vx);
      ks::Camera& cam = camera({1, 2, -6}, ortho, 3);
      cam.object().set_local_euler({10, 20, 0});
      cam.viewport = {vx, 0.1f, 0.5f, 0.8f};
      const Vec3 world(0.5f, 1.5f, 2.0f);
      const Vec3 sp = cam.world_to_screen_point(world);
      const ks::Ray ray = cam.screen_point_to_ray(Vec2(sp));
      // The ray passes through the point.
      const Vec3 to = world - ray.origin;
      const float along = glm::dot(to, ray.direction);
      EXPECT_LT(glm::length(to - ray.direction * along), 1e-3f);
      EXPECT_GT(along, 0);
      EXPECT_NEAR(glm::length(ray.direction), 1.0f, 1e-5f);
      // And back from the screen.
      const Vec3 back = cam.screen_to_world_point(sp);
      EXPECT_LT(glm::length(back - world), 1e-3f);
      // The centre of the viewport looks straight ahead.
      const ks::PixelRect pr = cam.pixel_rect();
      const ks::Ray mid =
          cam.screen_point_to_ray({static_cast<float>(pr.x) + static_cast<float>(pr.w) / 2,
                                   static_cast<float>(pr.y) + static_cast<float>(pr.h) / 2});
      EXPECT_LT(glm::length(mid.direction - cam.object().forward()), 1e-3f);
      if (vx == -1.0f) {
        EXPECT_LT(sp.x, 0) << "a viewport off to the left maps points there";
      }
    }
  }
}

TEST_F(RenderFixture, MainCameraByFlagOrTag) {
  ks::Camera& a = camera({0, 0, 0});
  ks::Camera& b = camera({0, 0, 0});
  EXPECT_EQ(ks::Camera::main_camera(engine->scene()), nullptr);
  b.object().set_tag("MainCamera");
  EXPECT_EQ(ks::Camera::main_camera(engine->scene()), &b);
  a.main = true;
  EXPECT_EQ(ks::Camera::main_camera(engine->scene()), &a);
  a.object().set_active(false);
  EXPECT_EQ(ks::Camera::main_camera(engine->scene()), &b);
}

}  // namespace
}  // namespace rtest
