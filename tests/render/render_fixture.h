// A headless engine with the renderer attached, and helpers to build small scenes and read
// pixels of the drawn frame.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "engine/engine.h"
#include "engine/input.h"
#include "platform/render.h"
#include "platform/widgets.h"

namespace rtest {

struct RenderFixture : ::testing::Test {
  std::unique_ptr<ks::Engine> engine;
  ks::Input* input = nullptr;
  ks::Renderer* renderer = nullptr;
  ks::Texture frame{0, 0, false};

  void open(int w, int h) {
    ks::EngineConfig cfg;
    cfg.screen_width = w;
    cfg.screen_height = h;
    engine = std::make_unique<ks::Engine>(cfg);
    input = static_cast<ks::Input*>(&engine->add_backend(std::make_unique<ks::Input>()));
    ks::WindowOptions opt;
    opt.headless = true;
    renderer = &ks::attach_renderer(*engine, opt);
  }
  void SetUp() override { open(200, 100); }

  // Runs one frame and reads it back.
  void draw() {
    engine->run_frame(1.0f / 60);
    ASSERT_TRUE(renderer->read_frame(frame));
  }
  // Pixel at (x, y) with the origin at the bottom-left, as screen points are.
  ks::Rgba8 at(int x, int y) const { return frame.get_pixel(x, frame.height() - 1 - y); }

  ks::Camera& camera(ks::Vec3 pos, bool ortho = false, float size = 1) {
    ks::GameObject& o = engine->scene().create_object("cam");
    o.set_position(pos);
    auto& c = o.add<ks::Camera>();
    c.orthographic = ortho;
    c.orthographic_size = size;
    c.background_color = {1, 0, 0, 1};
    return c;
  }
  // A unit quad at `pos` facing -z, unlit, with a 4 x 4 texture whose quadrants are red
  // (top left), green (top right), blue (bottom left) and white (bottom right).
  ks::MeshRenderer& quad(ks::Vec3 pos, ks::TexturePtr tex = nullptr) {
    ks::GameObject& o = engine->scene().create_object("quad");
    o.set_position(pos);
    auto& r = o.add<ks::MeshRenderer>();
    r.mesh = ks::make_quad_mesh();
    r.mat().lit = false;
    r.mat().main_texture = tex ? tex : quadrant_texture();
    return r;
  }
  static ks::TexturePtr quadrant_texture() {
    auto t = std::make_shared<ks::Texture>(4, 4, false);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        ks::Rgba8 c = y < 2 ? (x < 2 ? ks::Rgba8{255, 0, 0, 255} : ks::Rgba8{0, 255, 0, 255})
                            : (x < 2 ? ks::Rgba8{0, 0, 255, 255} : ks::Rgba8{255, 255, 255, 255});
        t->set_pixel(x, y, c);
      }
    t->upload();
    return t;
  }
};

inline constexpr ks::Rgba8 kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255};

inline std::string str(ks::Rgba8 c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

}  // namespace rtest
