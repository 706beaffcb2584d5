// Cam_Ctrl: parks the main camera's square viewport off screen at start; while switched on,
// moves the follow point after the hero cube and pulls the camera back while the cube
// rolls. A timed height motion can be bound to a control.
#pragma once

#include "engine/engine.h"
#include "platform/render.h"

namespace game {

class Touch_Ctrl;

// The run's layout for a window of W x H pixels. The square view is as wide as the window
// when the window is tall enough, otherwise as high as the window less the band of buttons
// at the bottom (the answer, start-judge and start buttons, `kButtonBand` canvas units
// high), so that the buttons never stand on the view, whose lower part holds the hearts
// and the step labels. It is centred across and stands centred in the window's height,
// but never lower than the top of the band.
inline constexpr float kButtonBand = 260;  // canvas units: a button is 180 high
struct RunLayout {
  ks::ViewRect square;  // normalised viewport where the square view stands when slid in
  float band_top = 0;   // pixels: the buttons' band runs from the bottom edge up to here
  float buttons_y = 0;  // pixels from the bottom edge: the buttons' centre line
};
RunLayout run_layout(int W, int H);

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
  // The square view follows the window's size: computed again whenever it changes, with
  // the view's slide (parked, sliding or in) kept.
  void follow_window();
  void Do_Cam_Forward_Pos_Action();
  void Do_Cam_Height_Pos_Action() { start_routine(Cam_Height_Pos_Action()); }

 private:
  ks::Routine Cam_Height_Pos_Action();
  int laid_w_ = 0, laid_h_ = 0;
  ks::ViewRect laid_square_;
};

void register_cam_ctrl(ks::Engine& engine);

}  // namespace game
