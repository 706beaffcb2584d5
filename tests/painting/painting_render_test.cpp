// The painting scene drawn offscreen: the paint shows on the key, the whole-keyboard view
// stands around it and hides on request; back in the keyboard scene the key shows the
// painted face.
#include "app/runner.h"
#include "board/board_key.h"
#include "navigation/scenes.h"
#include "painting_fixture.h"

namespace {

using test::PaintingRun;
using test::same_pixels;

class PaintingRender : public ::testing::Test, public PaintingRun {
 protected:
  // The colour drawn at a screen point (bottom-left origin).
  ks::Rgba8 pixel_at(ks::Vec2 p) {
    ks::TexturePtr frame = g.engine().backend<ks::Renderer>()->read_frame();
    return frame->get_pixel(static_cast<int>(p.x), frame->height() - 1 - static_cast<int>(p.y));
  }
};

TEST_F(PaintingRender, PaintShowsOnTheKeyAndTheViewAroundItShowsAndHides) {
  g.put_int("31", 1);  // the neighbour on the right shows its stock face
  start(30, "", true);
  loaded();
  view_built();
  const ks::Vec2 centre = screen_of({0.5f, 0.62f});
  const ks::Rgba8 before = pixel_at(centre);
  EXPECT_GT(before.r, 150);
  EXPECT_NEAR(before.r, before.b, 12) << "the stock face is light grey there";
  screen().hue_slider->set_value(1.0f / 3.0f);
  screen().saturation_slider->set_value(1);
  screen().value_slider->set_value(1);
  screen().alpha_slider->set_value(1);
  screen().size_slider->set_value(1);
  stroke({{0.2f, 0.62f}, {0.5f, 0.62f}, {0.8f, 0.62f}});
  g.step();
  const ks::Rgba8 after = pixel_at(centre);
  EXPECT_GT(after.g, 120);
  EXPECT_LT(after.r, 40) << "green paint";
  EXPECT_LT(after.b, 40);

  // The neighbour keys of the view: one key pitch (1.6 units) to the right of the key.
  const ks::Vec3 right = g.get("31_key").position();
  const ks::Vec3 s = camera().world_to_screen_point(right + ks::Vec3(0, 0.4f, 0.2f));
  const ks::Vec2 neighbour(s.x, s.y);
  const ks::Rgba8 background = ks::to_rgba8(camera().background_color);
  EXPECT_NE(pixel_at(neighbour), background);
  press("/Canvas/ShowBoardButton");
  g.step();
  EXPECT_EQ(pixel_at(neighbour), background) << "the hidden view leaves the background";
  EXPECT_EQ(pixel_at(centre), after) << "the painted key stays";
  g.engine().backend<ks::Renderer>()->write_screenshot(std::filesystem::path(::testing::TempDir()) /
                                                       "painting_hidden_view.png");

  // Back in the keyboard scene, key 30 shows the face as painted.
  const ks::Texture painted(face());
  press("/Canvas/BackButton");
  g.step();
  ASSERT_EQ(g.engine().scene_name(), game::kKeyboardScene);
  ks::GameObject* key = nullptr;
  g.step_until(
      [&] {
        key = g.find("30_key");
        return key != nullptr && key->get<ks::MeshRenderer>()->mat().main_texture &&
               key->get<ks::MeshRenderer>()->mat().main_texture->name.empty();
      },
      600);
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(same_pixels(*key->get<ks::MeshRenderer>()->mat().main_texture, painted));
}

TEST_F(PaintingRender, APaintedFrameRemakesOnlyTheMipTexelsUnderThePaint) {
  start(30, "", true);
  loaded();
  ks::Renderer& r = *g.engine().backend<ks::Renderer>();
  screen().size_slider->set_value(1);
  stroke({{0.2f, 0.3f}, {0.8f, 0.7f}});
  g.step();
  // One stamp of 4 x 4 texels: at most 2 x 2 texels on each of the 8 smaller levels.
  painter().brush_size = 5;
  painter().stamp({0.5f, 0.5f}, face());
  face().upload({126, 126, 4, 4});
  g.step();
  EXPECT_EQ(r.stats().texture_uploads, 1);
  EXPECT_GE(r.stats().mip_texels_uploaded, 8);
  EXPECT_LE(r.stats().mip_texels_uploaded, 32);
  stroke({{0.7f, 0.2f}, {0.3f, 0.9f}});
  // Seen from afar (the small levels) and near, the face looks as it would uploaded whole.
  for (float size : {100.0f, 12.0f, 3.0f}) {
    SCOPED_TRACE(size);
    painter().target_zoom = size;
    g.step(200);
    const ks::TexturePtr kept = r.read_frame();
    auto* mr = edited()->object().get<ks::MeshRenderer>();
    const ks::TexturePtr working = mr->mat().main_texture;
    mr->mat().main_texture = ks::copy_texture(face());
    g.step();
    EXPECT_TRUE(same_pixels(*r.read_frame(), *kept));
    mr->mat().main_texture = working;
    g.step();
  }
}

}  // namespace
