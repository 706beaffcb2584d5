// The draw list built from a scene, without a GL context: which cameras, meshes, labels and
// widgets a frame draws, and in which order (the null renderer keeps each frame's list).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends/null/null_renderer.h"
#include "engine/engine.h"
#include "navigation/scenes.h"
#include "platform/render.h"
#include "platform/widgets.h"
#include "run/run_controller.h"
#include "support/game_run.h"

namespace rtest {
namespace {

using ks::Vec2;
using ks::Vec3;

struct DrawListTest : ::testing::Test {
  std::unique_ptr<ks::Engine> engine;
  ks::NullRenderer* null = nullptr;

  void SetUp() override {
    ks::EngineConfig cfg;
    cfg.screen_width = 1080;  // the reference screen: canvas units are pixels
    cfg.screen_height = 1920;
    engine = std::make_unique<ks::Engine>(cfg);
    ks::register_render_components(*engine);
    null = static_cast<ks::NullRenderer*>(
        &engine->add_backend(std::make_unique<ks::NullRenderer>(*engine)));
  }
  ks::Scene& scene() { return engine->scene(); }
  const ks::DrawList& frame() {
    engine->run_frame(1.0f / 60);
    return null->list();
  }

  ks::Camera& camera(const std::string& name, float depth) {
    auto& o = scene().create_object(name);
    o.set_position({0, 0, -10});
    auto& c = o.add<ks::Camera>();
    c.depth = depth;
    return c;
  }
  ks::MeshRenderer& mesh(const std::string& name, Vec3 pos, float alpha = 1,
                         ks::GameObject* parent = nullptr) {
    auto& o = scene().create_object(name, parent);
    o.set_position(pos);
    auto& r = o.add<ks::MeshRenderer>();
    r.mesh = ks::make_cube_mesh();
    r.mat().color.a = alpha;
    return r;
  }
  ks::GameObject& widget(const std::string& name, Vec2 pos, Vec2 size,
                         ks::GameObject* parent = nullptr) {
    auto& o = scene().create_object(name, parent);
    auto& rt = o.add<ks::RectTransform>();
    rt.anchor_min = rt.anchor_max = rt.pivot = {0, 0};
    rt.anchored_position = pos;
    rt.size_delta = size;
    return o;
  }
};

std::vector<std::string> names(const ks::DrawList& l, ks::DrawRange r) {
  std::vector<std::string> out;
  for (std::uint32_t i = r.first; i < r.end(); ++i)
    out.push_back(l.meshes[i].renderer->object().name());
  return out;
}

TEST_F(DrawListTest, CamerasByDepthEachWithTheMeshesOfItsLayersTransparentOnesFarToNear) {
  ks::Camera& far = camera("far", 1);
  far.clear_flags = ks::ClearFlags::depth;
  far.culling_mask.bits = ~(1u << 3);
  ks::Camera& near = camera("near", 0);
  near.viewport = {-0.5f, 0, 1, 1};  // its left half off screen
  near.background_color = {0, 1, 0, 1};
  camera("switched_off", -1).set_enabled(false);
  camera("put_away", -2).object().set_active(false);

  mesh("a", {1, 2, 3});
  mesh("hidden", {0, 0, 0}).object().set_active(false);
  auto& parent = scene().create_object("hidden_parent");
  parent.set_active(false);
  mesh("under_hidden", {0, 0, 0}, 1, &parent);
  mesh("off", {0, 0, 0}).set_enabled(false);
  mesh("layer3", {0, 0, 0}).object().set_layer(3);
  mesh("no_mesh", {0, 0, 0}).mesh = nullptr;
  mesh("bare", {0, 0, 0}).material = nullptr;
  // Depths from the cameras at z = -10: 2, 6, 4, 4 (ties keep scene order).
  mesh("t2", {0, 0, -8}, 0.5f);
  mesh("t6", {0, 0, -4}, 0.5f);
  mesh("t4", {5, 0, -6}, 0.5f);
  auto& t4b = mesh("t4b", {-5, 0, -6});
  t4b.mat().transparent = true;  // opaque colour, see-through texels

  const ks::DrawList& l = frame();
  EXPECT_EQ(l.width, 1080);
  EXPECT_EQ(l.height, 1920);
  ASSERT_EQ(l.cameras.size(), 2u);
  const ks::CameraPass& p0 = l.cameras[0];
  const ks::CameraPass& p1 = l.cameras[1];
  EXPECT_EQ(p0.camera, &near);
  EXPECT_EQ(p1.camera, &far);
  EXPECT_EQ(p0.visible, (ks::PixelRect{0, 0, 540, 1920}));
  EXPECT_EQ(p1.visible, (ks::PixelRect{0, 0, 1080, 1920}));
  EXPECT_EQ(p0.clear, ks::ClearFlags::color);
  EXPECT_EQ(p1.clear, ks::ClearFlags::depth);
  EXPECT_EQ(p0.background.g, 1.0f);
  EXPECT_EQ(p0.background.r, 0.0f);

  using Names = std::vector<std::string>;
  EXPECT_EQ(names(l, p0.opaque), (Names{"a", "layer3", "bare"}));
  EXPECT_EQ(names(l, p1.opaque), (Names{"a", "bare"}));
  for (const ks::CameraPass* p : {&p0, &p1}) {
    EXPECT_EQ(names(l, p->transparent), (Names{"t6", "t4", "t4b", "t2"}));
    std::vector<float> depths;
    for (std::uint32_t i = p->transparent.first; i < p->transparent.end(); ++i)
      depths.push_back(l.meshes[i].depth);
    EXPECT_EQ(depths, (std::vector<float>{6, 4, 4, 2}));
  }
  const ks::MeshItem& a = l.meshes[p0.opaque.first];
  EXPECT_EQ(ks::Vec4(a.world[3]), ks::Vec4(1, 2, 3, 1));
  EXPECT_EQ(a.mesh, a.renderer->mesh.get());
  EXPECT_EQ(a.material, a.renderer->material.get());
  const ks::MeshItem& bare = l.meshes[p0.opaque.first + 2];
  ASSERT_NE(bare.material, nullptr) << "the default material";
  EXPECT_EQ(bare.material->color.a, 1.0f);

  // What changes shows in the next frame's list.
  far.object().set_active(false);
  t4b.object().set_active(false);
  const ks::DrawList& next = frame();
  ASSERT_EQ(next.cameras.size(), 1u);
  EXPECT_EQ(names(next, next.cameras[0].transparent), (Names{"t6", "t4", "t2"}));
  EXPECT_EQ(null->frames(), 2);
}

TEST_F(DrawListTest, TheLightIsTheScenesOrTheRenderersAndLabelsShowInTheCamerasOfTheirLayer) {
  ks::Camera& cam = camera("cam", 0);
  const ks::DrawList& unlit = frame();
  EXPECT_EQ(unlit.to_light, -glm::normalize(null->lighting().direction)) << "the default light";

  auto& sun = scene().create_object("sun");
  sun.set_local_euler({90, 0, 0});  // shines straight down
  auto& light = sun.add<ks::Light>();
  light.color = {0.5f, 0.5f, 0.5f, 1};
  auto& label = scene().create_object("label");
  label.set_position({0, 1, 0});
  auto& text = label.add<ks::Text3D>();
  text.text = "Hi";
  auto& blank = scene().create_object("blank").add<ks::Text3D>();
  blank.text = "";

  const ks::DrawList& l = frame();
  EXPECT_NEAR(l.to_light.x, 0, 1e-6f);
  EXPECT_NEAR(l.to_light.y, 1, 1e-6f);
  EXPECT_NEAR(l.to_light.z, 0, 1e-6f);
  EXPECT_EQ(l.light_color.r, 0.5f);
  ASSERT_EQ(l.cameras.size(), 1u);
  ASSERT_EQ(l.cameras[0].texts.count, 1u) << "a label without glyphs draws nothing";
  const ks::TextItem& t = l.texts[l.cameras[0].texts.first];
  EXPECT_EQ(t.label, &text);
  EXPECT_EQ(ks::Vec4(t.world[3]), ks::Vec4(0, 1, 0, 1));
  EXPECT_EQ(t.glyphs.count, 2u);
  for (std::uint32_t i = t.glyphs.first; i < t.glyphs.end(); ++i) EXPECT_TRUE(l.quads[i].glyph);

  cam.culling_mask.bits = ~1u;  // not layer 0
  EXPECT_EQ(frame().cameras[0].texts.count, 0u);
}

TEST_F(DrawListTest, WidgetsAreQuadsInScreenPixelsInHierarchyOrder) {
  ks::GameObject& panel = widget("panel", {10, 20}, {200, 100});
  panel.add<ks::RawImage>().color = {0, 0, 1, 1};
  auto& caption = scene().create_object("caption", &panel);
  auto& crt = caption.add<ks::RectTransform>();
  crt.anchor_min = {0, 0};
  crt.anchor_max = {1, 1};
  crt.size_delta = {0, 0};
  auto& text = caption.add<ks::Text>();
  text.text = "AB";
  text.color = {1, 1, 0, 1};
  ks::GameObject& gone = widget("gone", {0, 0}, {50, 50});
  gone.add<ks::RawImage>();
  gone.set_active(false);
  ks::GameObject& button = widget("button", {0, 500}, {100, 100});
  button.add<ks::RawImage>().color = {1, 1, 1, 1};
  button.add<ks::Button>().normal_color = {0.5f, 0.5f, 0.5f, 1};
  ks::GameObject& slider = widget("slider", {100, 1000}, {400, 40});
  auto& sl = slider.add<ks::Slider>();
  sl.value = 0.25f;
  sl.track_color = {1, 0, 0, 1};
  sl.fill_color = {0, 1, 0, 1};
  sl.handle_color = {0, 0, 1, 1};

  const ks::DrawList& l = frame();
  EXPECT_TRUE(l.cameras.empty());
  ASSERT_EQ(l.widgets.count, 7u) << "panel, two glyphs, button, track, fill, handle";
  const ks::DrawQuad* q = &l.quads[l.widgets.first];
  EXPECT_EQ(q[0].corners[0], Vec3(10, 20, 0));
  EXPECT_EQ(q[0].corners[2], Vec3(210, 120, 0));
  EXPECT_EQ(q[0].color.b, 1.0f);
  EXPECT_FALSE(q[0].glyph);
  EXPECT_EQ(q[0].texture, nullptr);
  EXPECT_EQ(q[0].uv0, Vec2(0, 1)) << "texture row 0 at the top";
  for (int i : {1, 2}) {
    EXPECT_TRUE(q[i].glyph);
    EXPECT_EQ(q[i].color.g, 1.0f);
    EXPECT_GE(q[i].corners[0].x, 10.0f);
    EXPECT_LE(q[i].corners[2].x, 210.0f);
  }
  EXPECT_LT(q[1].corners[0].x, q[2].corners[0].x) << "A before B";
  EXPECT_EQ(q[3].color.r, 0.5f) << "the button's tint";
  EXPECT_EQ(q[3].corners[0], Vec3(0, 500, 0));
  EXPECT_EQ(q[4].color.r, 1.0f) << "track";
  EXPECT_EQ(q[4].corners[2].x, 500.0f);
  EXPECT_EQ(q[5].color.g, 1.0f) << "fill";
  EXPECT_EQ(q[5].corners[2].x, 200.0f) << "a quarter of the track";
  EXPECT_EQ(q[6].color.b, 1.0f) << "handle";
  EXPECT_EQ(q[6].corners[0].x, 180.0f);
  EXPECT_EQ(q[6].corners[2].x, 220.0f);
}

// The keyboard scene headless with the null renderer: while it waits for the start, the
// square view is parked off screen and the one camera on screen draws every key; once the
// run's first question is up, the square view draws too.
TEST(DrawListGame, TheKeyboardSceneWithTheNullRenderer) {
  test::GameRun g;
  test::GameRun::Options o;
  o.scene = game::kKeyboardScene;
  o.seed = 5;
  g.start(o);
  auto& null = static_cast<ks::NullRenderer&>(
      g.engine().add_backend(std::make_unique<ks::NullRenderer>(g.engine())));
  auto& tc = *g.engine().scene().find_component<game::RunController>();
  ASSERT_GT(g.step_until([&] { return tc.state().start_armed; }, 400), 0);
  const ks::DrawList& l = null.list();
  ASSERT_EQ(l.cameras.size(), 1u);
  int keys = 0;
  for (std::uint32_t i = l.cameras[0].opaque.first; i < l.cameras[0].opaque.end(); ++i)
    keys += l.meshes[i].renderer->object().name().ends_with("_key") ? 1 : 0;
  EXPECT_EQ(keys, 83);
  EXPECT_GT(l.widgets.count, 0u) << "the start button";

  g.tap("/Canvas/StartButton");
  ASSERT_GT(g.step_until([&] { return null.list().cameras.size() == 2; }, 600), 0);
  EXPECT_EQ(null.frames(), static_cast<int>(g.engine().frame_count()));
}

}  // namespace
}  // namespace rtest
