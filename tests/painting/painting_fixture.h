// The painting scene "2" run headless through the real runner, with helpers that find the
// screen point of a texture coordinate on the painted key's face and paint strokes there.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "keyboard/keyboard_layout.h"
#include "navigation/scenes.h"
#include "painting/edited_face.h"
#include "painting/painter.h"
#include "painting/painting_screen.h"
#include "platform/persistence.h"
#include "platform/physics.h"
#include "platform/png.h"
#include "platform/render.h"
#include "progress/progress.h"
#include "progress/stock_faces.h"
#include "support/game_run.h"

namespace test {

struct PaintingRun {
  GameRun g;

  // Starts scene "2" for key n (nothing is started when the run is to be prepared first).
  void start(int n, const std::string& suffix = "", bool render = false, int screen_w = 1080,
             int screen_h = 1920) {
    g.put_int("now_key_num", n);
    if (!suffix.empty()) g.put_string("keyboard_num", suffix);
    g.put_int(std::to_string(n) + suffix, 1);
    GameRun::Options o;
    o.scene = game::kPaintingScene;
    o.seed = 3;
    o.render = render;
    o.screen_w = screen_w;
    o.screen_h = screen_h;
    g.start(o);
  }
  // Runs until the face is loaded and history entry 0 exists.
  void loaded() {
    ASSERT_GT(
        g.step_until(
            [&] { return edited() && edited()->working_face && !painter().history.empty(); }, 20),
        0);
  }
  // Runs until the whole-keyboard view is finished (its build takes 84 frame ends).
  void view_built() { g.step(90); }

  game::Painter& painter() { return *g.engine().scene().find_component<game::Painter>(); }
  game::PaintingScreen& screen() {
    return *g.engine().scene().find_component<game::PaintingScreen>();
  }
  game::EditedFace* edited() { return screen().edited_face(); }
  ks::Texture& face() { return *edited()->working_face; }
  // History state i as a whole face.
  ks::TexturePtr entry(std::size_t i) { return painter().history.face(i, g.engine().textures()); }
  ks::TexturePtr stock(int n) {
    return g.engine().scene().find_component<game::StockFaces>()->texture(n);
  }
  ks::Camera& camera() { return *painter().camera; }
  ks::Physics& physics() { return *g.engine().backend<ks::Physics>(); }
  ks::DataFolder& folder() { return ks::persistence(g.engine()).folder(); }

  // The texture coordinate under a screen point on the key's top face (seen from above).
  std::optional<ks::Vec2> uv_at(ks::Vec2 p, std::uint32_t mask = 1u << 7) {
    auto hit = physics().raycast(camera().screen_point_to_ray(p), 100, mask);
    if (!hit || hit->normal.y < 0.99f) return std::nullopt;
    return hit->texture_coord;
  }
  // The screen point of a texture coordinate on the top face: the face is flat and seen
  // straight from above, so the coordinate is an affine function of the screen point there.
  ks::Vec2 screen_of(ks::Vec2 uv) {
    const ks::Vec3 c3 = camera().world_to_screen_point(edited()->object().position());
    const ks::Vec2 p0(c3.x, c3.y), p1 = p0 + ks::Vec2(40, 0), p2 = p0 + ks::Vec2(0, 40);
    const auto a = uv_at(p0), b = uv_at(p1), c = uv_at(p2);
    if (!a || !b || !c) throw std::runtime_error("the key's face is not under the screen centre");
    const glm::mat2 A((*b - *a) / 40.0f, (*c - *a) / 40.0f);
    return p0 + glm::inverse(A) * (uv - *a);
  }
  // A stroke with one finger through the given screen points, one point per frame, then
  // the lift and the frames until it has been committed.
  void stroke_px(const std::vector<ks::Vec2>& pts) {
    g.finger_down(1, pts.front());
    g.step();
    for (std::size_t i = 1; i < pts.size(); ++i) {
      g.finger_move(1, pts[i]);
      g.step();
    }
    g.finger_up(1, pts.back());
    g.step();
    g.step_until([&] { return !painter().waiting_for_commit; }, 10);
    g.step();
    settle();
  }
  // Waits until the saves asked for are on the disk (they are written off the frame).
  void settle() {
    if (edited() != nullptr) edited()->wait_for_saves();
  }
  void stroke(const std::vector<ks::Vec2>& uvs) {
    std::vector<ks::Vec2> pts;
    for (ks::Vec2 uv : uvs) pts.push_back(screen_of(uv));
    stroke_px(pts);
  }
  // Zooms the camera in on the key's middle until the face fills the whole screen, so that
  // every widget has the key behind it.
  void zoom_in() {
    painter().target_zoom = 0.25f;
    g.step(150);
  }
  // A press and release on a screen button.
  void press(const std::string& path) {
    g.tap(path);
    if (g.engine().scene_name() == game::kPaintingScene) settle();
  }

  // A face file of one colour and the given size.
  void put_face(int n, const std::string& suffix, ks::Rgba8 colour, int w, int h) {
    ks::Texture t(w, h);
    for (auto& p : t.pixels()) p = colour;
    ks::Log log;
    ks::DataFolder f(g.data_dir(), log);
    ASSERT_TRUE(f.write_atomic(game::key_image_name(n, suffix), ks::encode_png(t)));
  }
  // A face file whose rows get darker with y and whose columns get bluer with x.
  void put_gradient_face(int n, int w, int h) {
    ks::Texture t(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        t.set_pixel(x, y,
                    {static_cast<std::uint8_t>(255 - y * 255 / (h - 1)), 90,
                     static_cast<std::uint8_t>(x * 255 / (w - 1)), 255});
    ks::Log log;
    ks::DataFolder f(g.data_dir(), log);
    ASSERT_TRUE(f.write_atomic(game::key_image_name(n, ""), ks::encode_png(t)));
  }
  void put_bytes(int n, const std::string& suffix, const std::string& bytes) {
    ks::Log log;
    ks::DataFolder f(g.data_dir(), log);
    ASSERT_TRUE(f.write_atomic(
        game::key_image_name(n, suffix),
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
  }
  // The key image file decoded (an empty texture when there is none).
  ks::TexturePtr file_face(int n, const std::string& suffix = "") {
    if (g.engine().scene_name() == game::kPaintingScene) settle();
    auto t = std::make_shared<ks::Texture>();
    auto bytes = folder().read_all(game::key_image_name(n, suffix));
    if (bytes) {
      ks::Log log;
      log.echo = false;
      ks::decode_png(*bytes, *t, log, "test");
    }
    return t;
  }
};

inline bool same_pixels(const ks::Texture& a, const ks::Texture& b) {
  return a.width() == b.width() && a.height() == b.height() &&
         std::equal(a.pixels().begin(), a.pixels().end(), b.pixels().begin());
}
inline bool same_pixels(const ks::TexturePtr& a, const ks::Texture& b) {
  return a && same_pixels(*a, b);
}

}  // namespace test
