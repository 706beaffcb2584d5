// The desktop's mouse as touches, as the window's event loop feeds it (see
// backends/sdl/input_sdl.h for the whole mapping): here only the wheel, for tests that
// zoom with it without a window.
//
// A wheel notch pinches about the cursor with two virtual fingers over the next frames;
// advance() runs once per frame, before Engine::run_frame, and moves and lifts them.
#pragma once

#include <memory>

#include "engine/input.h"

namespace ks {

class MouseWheel {
 public:
  virtual ~MouseWheel() = default;
  // `notches` away from the user (zoom in) when positive, at the cursor's place in window
  // coordinates (x right, y down) of a window_w x window_h window showing a screen_w x
  // screen_h game screen.
  virtual void turn(Input& input, float notches, int x, int y, int window_w, int window_h,
                    int screen_w, int screen_h) = 0;
  virtual void advance(Input& input) = 0;
  // Whether the virtual fingers are still down.
  virtual bool pinching() const = 0;
};

// The device's mouse wheel (defined by the backend that reads the desktop's events).
std::unique_ptr<MouseWheel> device_mouse_wheel();

}  // namespace ks
