/*
 * Fits the main camera's square view to the window and moves the camera with the rolling cube.
 * Each update refits the view first, even while following is off; only then do the follow point
 * and the camera distance move. The laid-out size and square are kept from start onwards, so that
 * a resize can be told from a slide of the view.
 */
#include "run/camera_follow.h"

#include <algorithm>

#include "platform/widgets.h"
#include "run/run_view.h"

namespace game {

void CameraFollow::start() {
  run = scene().find_component<RunView>();
  cam = ks::Camera::main_camera(scene());
  if (!cam) return;
  camera_object = cam->object();
  // The square view, parked one screen width to the left of its place.
  laid_w_ = engine().screen_width();
  laid_h_ = engine().screen_height();
  laid_square_ = run_layout(laid_w_, laid_h_).square;
  cam->viewport = laid_square_;
  cam->viewport.x -= 1;
}

// With a band of 260 pixels, a 1000 x 2000 window gives side 1000, bottom edge 500 and buttons at
// 250. A 2000 x 1000 window gives side 740, and the band lifts the bottom edge from 130 to 260.
// Sizes below 1 count as 1, so the divisions hold.
RunLayout run_layout(int W, int H) {
  const float w = static_cast<float>(std::max(1, W)), h = static_cast<float>(std::max(1, H));
  RunLayout l;
  l.band_top = kButtonBand * ks::canvas_scale(W, H);
  const float side = std::max(1.0f, std::min(w, h - l.band_top));
  const float y0 = std::max((h - side) * 0.5f, l.band_top);
  l.square = {(w - side) * 0.5f / w, y0 / h, side / w, side / h};
  // The buttons stand in the middle of the room under the view.
  l.buttons_y = y0 * 0.5f;
  return l;
}

void CameraFollow::follow_window() {
  if (!cam) return;
  const int W = engine().screen_width(), H = engine().screen_height();
  if (W == laid_w_ && H == laid_h_) return;
  const ks::ViewRect now = run_layout(W, H).square;
  ks::ViewRect v = cam->viewport;
  // The slide is the offset from the old square, in window widths: a parked view has -1 and stays
  // one width to the left of the new square.
  const float slide = v.x - laid_square_.x;
  v = now;
  v.x = now.x + slide;
  cam->viewport = v;
  laid_w_ = W;
  laid_h_ = H;
  laid_square_ = now;
}

void CameraFollow::update() {
  follow_window();
  if (!following) return;
  const float dt = engine().delta_time();
  follow_point->set_position(ks::move_towards(follow_point->position(), hero_cube->position(),
                                              ks::smooth_fraction(3, dt)));
  pull_back_while_rolling();
}

// The distance runs at one unit per second towards -12 while rolling and back towards -10
// otherwise. Once it stops changing, the camera goes on moving towards it for about five seconds,
// so that it can catch up.
void CameraFollow::pull_back_while_rolling() {
  const float dt = engine().delta_time();
  const bool rolling = run && run->is_cube_rolling();
  bool changed = false;
  if (rolling && distance > -12) {
    distance -= dt;
    changed = true;
  } else if (!rolling && distance < -10) {
    distance += dt;
    changed = true;
  }
  if (changed) {
    is_moving = true;
    still_time = 0;
  } else if (is_moving) {
    if (still_time < 5)
      still_time += dt;
    else
      is_moving = false;
  }
  if (is_moving && camera_object) {
    const ks::Vec3 p = camera_object->local_position();
    camera_object->set_local_position(
        ks::move_towards(p, ks::Vec3(p.x, p.y, distance), std::clamp(dt, 0.0f, 1.0f)));
  }
}

ks::Routine CameraFollow::rise() {
  float timer = 5;
  for (;;) {
    if (timer <= 0) break;
    const float dt = engine().delta_time();
    timer -= dt;
    camera_object->set_local_position(ks::move_towards(
        camera_object->local_position(), ks::Vec3(0, height, 0), std::clamp(dt, 0.0f, 1.0f)));
    co_await ks::wait_end_of_frame();
  }
  // Sets the exact height, however far the timed steps came.
  camera_object->set_position({0, height, 0});
}

void register_camera_follow(ks::Engine& engine) {
  engine.register_component<CameraFollow>("CameraFollow")
      .settings(KS_FIELDS(CameraFollow, follow_point, height, hero_cube, following))
      .states(KS_FIELDS(CameraFollow, cam, camera_object, distance, run, is_moving, still_time))
      .methods(KS_FIELDS(CameraFollow, rise_to_height));
}

}  // namespace game
