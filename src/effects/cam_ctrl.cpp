#include "effects/cam_ctrl.h"

#include "run/touch_ctrl.h"

namespace game {

void Cam_Ctrl::start() {
  m_Touch_Ctrl = scene().find_component<Touch_Ctrl>();
  cam = ks::Camera::main_camera(scene());
  if (!cam) return;
  cam_trans = cam->object();
  // A band as high as the screen is wide, centred vertically, one screen width to the left.
  const float W = static_cast<float>(engine().screen_width());
  const float H = static_cast<float>(engine().screen_height());
  cam->viewport = {-1, (H - W) * 0.5f / H, 1, W / H};
}

void Cam_Ctrl::update() {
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
