// CameraFollow: parks the main camera's square viewport off screen at start; while switched on,
// moves the follow point after the hero cube and pulls the camera back while the cube
// rolls. A timed height motion can be bound to a control.
#pragma once

#include "engine/engine.h"
#include "platform/render.h"
#include "run/run_view.h"

namespace game {

class RunView;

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

class CameraFollow : public ks::Component {
 public:
  ks::Ref<ks::Camera> cam;
  ks::ObjRef follow_point;
  ks::ObjRef camera_object;
  float height = 1;
  ks::ObjRef hero_cube;
  float distance = -10;
  ks::Ref<RunView> run;  // read: whether the cube rolls
  bool is_moving = false;
  float still_time = 0;
  bool following = false;

  void start() override;
  void update() override;
  // The square view follows the window's size: computed again whenever it changes, with
  // the view's slide (parked, sliding or in) kept.
  void follow_window();
  void pull_back_while_rolling();
  void rise_to_height() { start_routine(rise()); }

 private:
  ks::Routine rise();
  int laid_w_ = 0, laid_h_ = 0;
  ks::ViewRect laid_square_;
};

void register_camera_follow(ks::Engine& engine);

}  // namespace game
