// Cam_Ctrl: parks the main camera's square viewport off screen at start; while switched on,
// moves the follow point after the hero cube and pulls the camera back while the cube
// rolls. A timed height motion can be bound to a control.
#pragma once

#include "platform/engine.h"
#include "platform/render.h"

namespace game {

class Touch_Ctrl;

class Cam_Ctrl : public ks::Component {
 public:
  ks::Ref<ks::Camera> cam;
  ks::ObjRef cam_trans_parent;
  ks::ObjRef cam_trans;
  float cam_pos_height = 1;
  ks::ObjRef cube_trans;
  float cam_pos_forward = -10;
  ks::Ref<Touch_Ctrl> m_Touch_Ctrl;
  bool is_cam_forward_motion = false;
  float cam_forward_motion_finished_tim = 0;
  bool can_cam_action = false;

  void start() override;
  void update() override;
  void Do_Cam_Forward_Pos_Action();
  void Do_Cam_Height_Pos_Action() { start_routine(Cam_Height_Pos_Action()); }

 private:
  ks::Routine Cam_Height_Pos_Action();
};

void register_cam_ctrl(ks::Engine& engine);

}  // namespace game
