// Touches from SDL events: touch screens, the mouse as one finger, and a two-finger gesture
// made with the mouse so that pinch and pan can be used on a desktop.
//
// The window's event loop owns one SdlPointerState and, each frame before running it:
//
//   while (SDL_PollEvent(&e)) feed_sdl_event(state, e, input, win_w, win_h, scr_w, scr_h);
//   advance_sdl_pointer(state, input);
//   engine.run_frame(dt);
//
// win_w, win_h: the window's size in SDL window coordinates (SDL_GetWindowSize; mouse
// events use these); scr_w, scr_h: the game's screen in pixels (engine.screen_width() and
// height()). On high-DPI displays they differ; positions are scaled from one to the other,
// x and y each by its own factor. Input's positions have the origin at the bottom-left.
//
// - Touch screens: SDL_FINGERDOWN / MOTION / UP from any touch device, several fingers at
//   once; SDL's finger ids are mapped to small integers (the lowest free one).
// - The mouse: the left button is one finger (down, drags, up). Mouse events that SDL makes
//   up from touches (which == SDL_TOUCH_MOUSEID) are ignored, and so are touch events made
//   up from the mouse (touchId == SDL_MOUSE_TOUCHID), so nothing counts twice. Every mouse
//   motion sets the primary pointer position.
// - The wheel pinches about the cursor: two virtual fingers go down on either side of it
//   (half the smaller screen side apart), move apart (wheel away from the user: zoom in) or
//   together over the next `pinch_frames` frames by 8 % of the smaller screen side per
//   notch, every notch the same short pinch, and lift one frame later. Notches that come
//   while a pinch is under way extend it. The spread stays between 10 % and 90 % of the
//   smaller screen side (five notches either way in one burst).
// - Dragging with the right button moves two virtual fingers together (a two-finger pan);
//   the wheel during such a drag pinches those same two fingers.
// - Losing the window's focus cancels the mouse finger and the virtual fingers.
// - Key presses of Z and Y (not their auto-repeats) with the Ctrl and Shift state, for the
//   desktop's undo and redo shortcuts.
// - Escape (and a phone's back button, SDLK_AC_BACK) is the back key; held-key repeats are
//   not presses.
// - Typed text (SDL_TEXTINPUT, UTF-8) and Backspace with its repeats, for a text being typed
//   (the title's path prompt).
#pragma once

#include <SDL_events.h>

#include <cstdint>
#include <vector>

#include "engine/input.h"
#include "platform/mouse.h"

namespace ks {

class SdlPointerState {
 public:
  // Frames over which one burst of wheel notches moves the virtual fingers.
  int pinch_frames = 6;

  // Finger ids in use, for tests and debugging.
  bool mouse_down() const { return mouse_finger_ >= 0; }
  bool gesture_active() const { return gesture_.active; }

 private:
  friend void feed_sdl_event(SdlPointerState&, const SDL_Event&, Input&, int, int, int, int);
  friend void advance_sdl_pointer(SdlPointerState&, Input&);

  struct Mapped {
    std::int64_t touch = 0, finger = 0;
    int id = 0;
  };
  struct Gesture {
    bool active = false;
    bool held = false;        // by the right button: lifts only when it is released
    bool just_began = false;  // went down this frame: first move in the next one
    int ids[2] = {-1, -1};
    Vec2 centre{0, 0};  // Input pixels
    float spread = 0, target = 0;
    float notch = 0;     // spread change of one wheel notch
    int steps_left = 0;  // frames of movement towards the target still to come
    float min_spread = 0, max_spread = 0;
  };

  int alloc_id();
  void release_id(int id);
  Vec2 finger_pos(int which) const;
  void start_gesture(Input& input, Vec2 centre, int sw, int sh, bool held);
  void lift_gesture(Input& input, bool cancelled);
  void advance_gesture(Input& input);

  struct Id {
    int id;
    bool down;
    std::uint64_t down_frame, free_from;
  };
  std::vector<Id> ids_;
  std::uint64_t frame_ = 0;  // advance_sdl_pointer calls so far
  std::vector<Mapped> touches_;
  int mouse_finger_ = -1;
  Vec2 mouse_{0, 0};  // last known cursor, Input pixels
  Gesture gesture_;
};

// Applies one SDL event to Input (see above). Events that do not concern input are ignored.
void feed_sdl_event(SdlPointerState& state, const SDL_Event& event, Input& input, int window_w,
                    int window_h, int screen_w, int screen_h);
// Once per frame, after the frame's events and before Engine::run_frame: moves and lifts
// the virtual fingers of a wheel pinch, and counts frames so that a finger id is given out
// again only after Input has reported the end of its last touch.
void advance_sdl_pointer(SdlPointerState& state, Input& input);

}  // namespace ks
