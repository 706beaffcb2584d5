/*
 * Translates SDL events into Input's fingers, keys and text. The left mouse button acts as one
 * finger; the right button and the wheel drive a pair of virtual fingers. Real and virtual fingers
 * of one SdlPointerState draw their ids from the same pool. Events go through feed_sdl_event as
 * they arrive, and advance_sdl_pointer must run once per frame, because it moves the pinch and
 * advances the frame count that decides when an id is free. The MouseWheel at the end sends
 * made-up wheel events along the same path.
 */
#include "backends/sdl/input_sdl.h"

#include <SDL_mouse.h>
#include <SDL_touch.h>

#include <algorithm>
#include <cmath>

namespace ks {

namespace {

// One wheel notch moves the virtual fingers this share of the smaller screen side apart or
// together: a short pinch, the same for every notch.
constexpr float kWheelNotch = 0.08f;

// Window coordinates (top-left origin, integer positions) to Input's pixels (bottom-left
// origin), at the centre of the window pixel.
Vec2 from_window(int x, int y, int ww, int wh, int sw, int sh) {
  // Without a known window size the position is taken as screen pixels, which also avoids dividing
  // by zero.
  if (ww <= 0 || wh <= 0) {
    ww = sw;
    wh = sh;
  }
  // With a 100 by 100 window on a 200 by 200 screen, window pixel (0, 0) becomes (1, 199): its
  // centre, doubled, with y counted from the bottom.
  const float fx = (static_cast<float>(x) + 0.5f) * static_cast<float>(sw) / static_cast<float>(ww);
  const float fy = (static_cast<float>(wh) - (static_cast<float>(y) + 0.5f)) *
                   static_cast<float>(sh) / static_cast<float>(wh);
  return {fx, fy};
}

// Normalised touch coordinates (0..1, top-left origin) to Input's pixels.
Vec2 from_touch(float x, float y, int sw, int sh) {
  return {x * static_cast<float>(sw), (1.0f - y) * static_cast<float>(sh)};
}

}  // namespace

// Input folds a finger's events within one frame and reports its end in the frame after a
// down-and-up; an id that went down again before its end was reported would lose that end.
// So an id is free again from the frame after its end was reported.
int SdlPointerState::alloc_id() {
  // An id is busy while its finger is down and, after that, until the frame count reaches
  // free_from; the lowest id that is not busy is taken.
  auto busy = [&](int id) {
    for (const Id& u : ids_)
      if (u.id == id && (u.down || frame_ < u.free_from)) return true;
    return false;
  };
  int id = 0;
  while (busy(id)) ++id;
  // The id's old record goes first, so there is one record per id and release_id cannot meet a
  // stale one.
  ids_.erase(std::remove_if(ids_.begin(), ids_.end(), [&](const Id& u) { return u.id == id; }),
             ids_.end());
  ids_.push_back({id, true, frame_, 0});
  return id;
}

void SdlPointerState::release_id(int id) {
  for (Id& u : ids_)
    if (u.id == id && u.down) {
      u.down = false;
      // A finger down and up in frame 5 has its end reported in frame 6, so its id is free from 7;
      // one that went down earlier and is lifted in frame 5 is free from 6.
      u.free_from = frame_ + (u.down_frame == frame_ ? 2 : 1);
    }
}

// The two fingers lie on a horizontal line, half the spread to either side of the centre.
Vec2 SdlPointerState::finger_pos(int which) const {
  const float half = gesture_.spread * 0.5f;
  return gesture_.centre + Vec2(which == 0 ? -half : half, 0);
}

void SdlPointerState::start_gesture(Input& input, Vec2 centre, int sw, int sh, bool held) {
  const float side = static_cast<float>(std::min(sw, sh));
  gesture_ = {};
  gesture_.active = true;
  gesture_.held = held;
  gesture_.just_began = true;
  gesture_.centre = centre;
  // For a smaller side of 1000 pixels the spread starts at 500, may run from 100 to 900, and
  // changes by 80 per notch, so five notches from the start reach a limit.
  gesture_.min_spread = 0.1f * side;
  gesture_.max_spread = 0.9f * side;
  gesture_.spread = gesture_.target = 0.5f * side;
  gesture_.notch = kWheelNotch * side;
  for (int i = 0; i < 2; ++i) {
    gesture_.ids[i] = alloc_id();
    input.finger_down(gesture_.ids[i], finger_pos(i));
  }
  input.set_pointer(centre);
}

void SdlPointerState::lift_gesture(Input& input, bool cancelled) {
  // Returning early when nothing is active lets the focus-loss path call this without a test.
  if (!gesture_.active) return;
  for (int i = 0; i < 2; ++i) {
    input.finger_up(gesture_.ids[i], finger_pos(i), cancelled);
    release_id(gesture_.ids[i]);
  }
  gesture_ = {};
}

void feed_sdl_event(SdlPointerState& s, const SDL_Event& e, Input& input, int ww, int wh, int sw,
                    int sh) {
  auto move_gesture = [&] {
    for (int i = 0; i < 2; ++i) input.finger_move(s.gesture_.ids[i], s.finger_pos(i));
  };

  switch (e.type) {
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
      const SDL_TouchFingerEvent& t = e.tfinger;
      if (t.touchId == SDL_MOUSE_TOUCHID) return;  // made up from the mouse
      auto it = std::find_if(s.touches_.begin(), s.touches_.end(), [&](const auto& m) {
        return m.touch == t.touchId && m.finger == t.fingerId;
      });
      const Vec2 p = from_touch(t.x, t.y, sw, sh);
      if (e.type == SDL_FINGERDOWN) {
        if (it == s.touches_.end()) {
          const int id = s.alloc_id();
          s.touches_.push_back({t.touchId, t.fingerId, id});
          input.finger_down(id, p);
        } else {
          // A second down for a finger already known only moves it, so one touch never holds two
          // ids.
          input.finger_move(it->id, p);
        }
      } else if (it != s.touches_.end()) {
        if (e.type == SDL_FINGERMOTION) {
          input.finger_move(it->id, p);
        } else {
          input.finger_up(it->id, p);
          s.release_id(it->id);
          s.touches_.erase(it);
        }
      }
      return;
    }
    case SDL_MOUSEMOTION: {
      // SDL also makes mouse events from touches; handling them as well would count each touch
      // twice.
      if (e.motion.which == SDL_TOUCH_MOUSEID) return;
      const Vec2 p = from_window(e.motion.x, e.motion.y, ww, wh, sw, sh);
      // A held gesture follows the mouse by its movement since the last mouse event, so taking
      // over a pinch centred elsewhere does not make the fingers jump.
      const Vec2 moved = p - s.mouse_;
      s.mouse_ = p;
      input.set_pointer(p);
      if (s.mouse_finger_ >= 0) input.finger_move(s.mouse_finger_, p);
      if (s.gesture_.active && s.gesture_.held) {
        s.gesture_.centre += moved;
        move_gesture();
      }
      return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const SDL_MouseButtonEvent& b = e.button;
      if (b.which == SDL_TOUCH_MOUSEID) return;
      const Vec2 p = from_window(b.x, b.y, ww, wh, sw, sh);
      s.mouse_ = p;
      const bool down = e.type == SDL_MOUSEBUTTONDOWN;
      if (b.button == SDL_BUTTON_LEFT) {
        // mouse_finger_ is -1 while no finger stands for the button, so a repeated down or a stray
        // up does nothing.
        if (down && s.mouse_finger_ < 0) {
          s.mouse_finger_ = s.alloc_id();
          input.finger_down(s.mouse_finger_, p);
        } else if (!down && s.mouse_finger_ >= 0) {
          input.finger_up(s.mouse_finger_, p);
          s.release_id(s.mouse_finger_);
          s.mouse_finger_ = -1;
        }
      } else if (b.button == SDL_BUTTON_RIGHT) {
        if (down) {
          if (s.gesture_.active)
            s.gesture_.held = true;  // a pinch under way becomes the drag
          else
            s.start_gesture(input, p, sw, sh, true);
        } else if (s.gesture_.active && s.gesture_.held) {
          // If wheel steps are still pending, the fingers stay down and advance_gesture lifts them
          // once the steps have run out.
          s.gesture_.held = false;
          if (s.gesture_.steps_left == 0) s.lift_gesture(input, false);
        }
      }
      return;
    }
    case SDL_MOUSEWHEEL: {
      const SDL_MouseWheelEvent& w = e.wheel;
      if (w.which == SDL_TOUCH_MOUSEID) return;
      // The precise value keeps fractions of a notch; the whole-number one serves when it is zero.
      float notches = w.preciseY != 0 ? w.preciseY : static_cast<float>(w.y);
      if (w.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
      if (notches == 0) return;
      const Vec2 p = from_window(w.mouseX, w.mouseY, ww, wh, sw, sh);
      s.mouse_ = p;
      if (!s.gesture_.active) s.start_gesture(input, p, sw, sh, false);
      SdlPointerState::Gesture& g = s.gesture_;
      // Notches add up on the target, not on the current spread, so quick turns of the wheel
      // accumulate even while an earlier pinch is still moving. Positive notches spread the
      // fingers.
      g.target = std::clamp(g.target + notches * g.notch, g.min_spread, g.max_spread);
      g.steps_left = std::max(1, s.pinch_frames);
      return;
    }
    case SDL_TEXTINPUT:
      input.type_text(e.text.text);
      return;
    case SDL_KEYDOWN: {
      const SDL_Keycode k = e.key.keysym.sym;
      // Handled before the repeat test, so holding backspace keeps deleting, while the keys below
      // act once per press.
      if (k == SDLK_BACKSPACE) {
        input.key_press({Key::backspace, false, false});
        return;
      }
      if (e.key.repeat != 0) return;
      if (k == SDLK_ESCAPE || k == SDLK_AC_BACK) {
        input.press_back();
        return;
      }
      // The starting value is never sent by itself: each case that reaches key_press sets the key,
      // and other keys return.
      Key key = Key::z;
      switch (k) {
        case SDLK_z:
          key = Key::z;
          break;
        case SDLK_y:
          key = Key::y;
          break;
        case SDLK_LEFT:
          key = Key::left;
          break;
        case SDLK_RIGHT:
          key = Key::right;
          break;
        case SDLK_a:
          key = Key::a;
          break;
        case SDLK_d:
          key = Key::d;
          break;
        case SDLK_SPACE:
          key = Key::space;
          break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
          key = Key::enter;
          break;
        default:
          return;
      }
      const auto mod = static_cast<unsigned>(e.key.keysym.mod);
      input.key_press({key, (mod & KMOD_CTRL) != 0, (mod & KMOD_SHIFT) != 0});
      return;
    }
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        // The button's release may go to another window, so the finger ends here as cancelled, at
        // the last known mouse position. Real touches are left to their own events.
        if (s.mouse_finger_ >= 0) {
          input.finger_up(s.mouse_finger_, s.mouse_, true);
          s.release_id(s.mouse_finger_);
          s.mouse_finger_ = -1;
        }
        s.lift_gesture(input, true);
      }
      return;
    default:
      return;
  }
}

void SdlPointerState::advance_gesture(Input& input) {
  Gesture& g = gesture_;
  if (!g.active) return;
  if (g.just_began) {  // the fingers report began this frame; movement starts next frame
    g.just_began = false;
    return;
  }
  if (g.steps_left > 0) {
    // Dividing by the steps left gives equal moves: from 500 to 580 in four steps goes 520, 540,
    // 560, 580, and the last step, divided by one, lands on the target.
    g.spread += (g.target - g.spread) / static_cast<float>(g.steps_left);
    --g.steps_left;
    for (int i = 0; i < 2; ++i) input.finger_move(g.ids[i], finger_pos(i));
  } else if (!g.held) {
    // Reached a frame after the last step, so the final move and the lift fall in different
    // frames.
    lift_gesture(input, false);
  }
}

void advance_sdl_pointer(SdlPointerState& s, Input& input) {
  // The gesture moves before the count goes up, so ids it releases are dated to the frame now
  // ending.
  s.advance_gesture(input);
  ++s.frame_;
}

}  // namespace ks

namespace ks {
namespace {

class SdlMouseWheel : public MouseWheel {
 public:
  void turn(Input& input, float notches, int x, int y, int window_w, int window_h, int screen_w,
            int screen_h) override {
    // Zeroed fields mean an ordinary mouse and the normal wheel direction, so the event passes the
    // touch filter and keeps its sign.
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    // The cast drops fractions: half a notch gives 0 here, and preciseY carries the 0.5 that is
    // used.
    e.wheel.y = static_cast<Sint32>(notches);
    e.wheel.preciseY = notches;
    e.wheel.mouseX = x;
    e.wheel.mouseY = y;
    feed_sdl_event(pointer_, e, input, window_w, window_h, screen_w, screen_h);
  }
  void advance(Input& input) override { advance_sdl_pointer(pointer_, input); }
  bool pinching() const override { return pointer_.gesture_active(); }

 private:
  // Gesture, ids and frame count belong to this object, so pinches need its own advance() each
  // frame to move and end.
  SdlPointerState pointer_;
};

}  // namespace

std::unique_ptr<MouseWheel> device_mouse_wheel() {
  return std::make_unique<SdlMouseWheel>();
}

}  // namespace ks
