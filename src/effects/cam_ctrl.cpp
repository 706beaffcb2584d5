/*
 * Places the square game view in the window, refits it after a resize, and eases the camera's
 * objects about. start() stores the window size and layout that follow_window() later compares
 * with, so it has to run first. update() refits the view on every call but goes on to the follow
 * and pull-back motion only while can_cam_action is set.
 */
#include "effects/cam_ctrl.h"

#include <algorithm>

#include "platform/widgets.h"
#include "run/touch_ctrl.h"

namespace game {

void Cam_Ctrl::start() {
  m_Touch_Ctrl = scene().find_component<Touch_Ctrl>();
  cam = ks::Camera::main_camera(scene());
  // Without a main camera cam stays null, and follow_window() then returns at once.
  if (!cam) return;
  cam_trans = cam->object();
  // The square view, parked one screen width to the left of its place.
  laid_w_ = engine().screen_width();
  laid_h_ = engine().screen_height();
  laid_square_ = run_layout(laid_w_, laid_h_).square;
  cam->viewport = laid_square_;
  cam->viewport.x -= 1;
}

// Example with a 600 x 1000 window and a band of 260 pixels: side = min(600, 740) = 600, y0 =
// max(200, 260) = 260, so the square is {0, 0.26, 1, 0.6} and buttons_y is 130.
RunLayout run_layout(int W, int H) {
  // Sizes below 1 count as 1, which keeps the divisions by w and h defined.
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

void Cam_Ctrl::follow_window() {
  if (!cam) return;
  const int W = engine().screen_width(), H = engine().screen_height();
  if (W == laid_w_ && H == laid_h_) return;
  const ks::ViewRect now = run_layout(W, H).square;
  ks::ViewRect v = cam->viewport;
  // The slide is a fraction of the window's width, so it carries over unchanged: a parked view is
  // at -1 before and after the resize.
  const float slide = v.x - laid_square_.x;
  v = now;
  v.x = now.x + slide;
  cam->viewport = v;
  laid_w_ = W;
  laid_h_ = H;
  laid_square_ = now;
}

void Cam_Ctrl::update() {
  follow_window();
  if (!can_cam_action) return;
  const float dt = engine().delta_time();
  cam_trans_parent->set_position(ks::move_towards(
      cam_trans_parent->position(), cube_trans->position(), ks::smooth_fraction(3, dt)));
  Do_Cam_Forward_Pos_Action();
}

void Cam_Ctrl::Do_Cam_Forward_Pos_Action() {
  const float dt = engine().delta_time();
  const bool rolling = m_Touch_Ctrl && m_Touch_Ctrl->is_cube_roting;
  bool changed = false;
  // The target depth drifts one unit per second of game time, towards -12 while rolling and back
  // to -10 otherwise. The last step may pass the limit by less than one dt.
  if (rolling && cam_pos_forward > -12) {
    cam_pos_forward -= dt;
    changed = true;
  } else if (!rolling && cam_pos_forward < -10) {
    cam_pos_forward += dt;
    changed = true;
  }
  if (changed) {
    is_cam_forward_motion = true;
    cam_forward_motion_finished_tim = 0;
  } else if (is_cam_forward_motion) {
    // The camera covers only a fraction dt of its remaining way per frame and so lags behind the
    // target. It keeps easing for about five seconds after the target stops; any new change
    // restarts that count.
    if (cam_forward_motion_finished_tim < 5)
      cam_forward_motion_finished_tim += dt;
    else
      is_cam_forward_motion = false;
  }
  if (is_cam_forward_motion && cam_trans) {
    const ks::Vec3 p = cam_trans->local_position();
    cam_trans->set_local_position(
        ks::move_towards(p, ks::Vec3(p.x, p.y, cam_pos_forward), std::clamp(dt, 0.0f, 1.0f)));
  }
}

ks::Routine Cam_Ctrl::Cam_Height_Pos_Action() {
  // Five seconds of game time, counted down by one frame's delta per step.
  float timer = 5;
  for (;;) {
    if (timer <= 0) break;
    const float dt = engine().delta_time();
    timer -= dt;
    cam_trans->set_local_position(ks::move_towards(
        cam_trans->local_position(), ks::Vec3(0, cam_pos_height, 0), std::clamp(dt, 0.0f, 1.0f)));
    co_await ks::wait_end_of_frame();
  }
  cam_trans->set_position({0, cam_pos_height, 0});
}

void register_cam_ctrl(ks::Engine& engine) {
  engine.register_component<Cam_Ctrl>("Cam_Ctrl")
      .state("cam", &Cam_Ctrl::cam)
      .setting("cam_trans_parent", &Cam_Ctrl::cam_trans_parent)
      .state("cam_trans", &Cam_Ctrl::cam_trans)
      .setting("cam_pos_height", &Cam_Ctrl::cam_pos_height)
      .setting("cube_trans", &Cam_Ctrl::cube_trans)
      .state("cam_pos_forward", &Cam_Ctrl::cam_pos_forward)
      .state("m_Touch_Ctrl", &Cam_Ctrl::m_Touch_Ctrl)
      .state("is_cam_forward_motion", &Cam_Ctrl::is_cam_forward_motion)
      .state("cam_forward_motion_finished_tim", &Cam_Ctrl::cam_forward_motion_finished_tim)
      .setting("can_cam_action", &Cam_Ctrl::can_cam_action)
      .method("Do_Cam_Height_Pos_Action", &Cam_Ctrl::Do_Cam_Height_Pos_Action);
}

}  // namespace game
