// SDL events to touches: touch screens, the mouse as one finger, the wheel pinch and the
// right-button pan, with window coordinates scaled to the game's screen.
#include <gtest/gtest.h>

#include <cstring>

#include <SDL_mouse.h>
#include <SDL_touch.h>

#include "backends/sdl/input_sdl.h"
#include "engine/engine.h"

namespace {

using ks::TouchPhase;
using ks::Vec2;

// Used for presses and releases alike, depending on type. The empty braces zero all other fields,
// so an event holds only what is set here. A which of 0 stands for a real mouse; SDL_TOUCH_MOUSEID
// marks an event SDL made from a touch.
SDL_Event button(Uint32 type, Uint8 which_button, int x, int y, Uint32 which = 0) {
  SDL_Event e{};
  e.type = type;
  e.button.button = which_button;
  e.button.x = x;
  e.button.y = y;
  e.button.which = which;
  return e;
}
// Only the absolute position is set. The relative fields stay 0, so a drag has to be worked out
// from x and y.
SDL_Event motion(int x, int y, Uint32 which = 0) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = x;
  e.motion.y = y;
  e.motion.which = which;
  return e;
}
// Fills both the whole and the precise amount, as SDL does. For half a notch the cast gives 0, so
// only preciseY tells that the wheel turned at all.
SDL_Event wheel(float notches, int x, int y, Uint32 which = 0) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = static_cast<Sint32>(notches);
  e.wheel.preciseY = notches;
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  e.wheel.mouseX = x;
  e.wheel.mouseY = y;
  e.wheel.which = which;
  return e;
}
// Here x and y are fractions of the touch surface from 0 to 1 with the origin at the top left, not
// window coordinates as in the mouse events.
SDL_Event finger(Uint32 type, SDL_TouchID touch, SDL_FingerID id, float x, float y) {
  SDL_Event e{};
  e.type = type;
  e.tfinger.touchId = touch;
  e.tfinger.fingerId = id;
  e.tfinger.x = x;
  e.tfinger.y = y;
  return e;
}
// A press only; no release is ever fed in these tests. A repeat other than 0 marks the presses
// that SDL sends while a key is held.
SDL_Event key(SDL_Keycode sym, Uint16 mod, Uint8 repeat = 0) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  e.key.repeat = repeat;
  return e;
}

SDL_Event focus_lost() {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  return e;
}

// A window of 540 x 960 (SDL window coordinates) showing a 1080 x 1920 screen, as on a
// display with a scale of 2.
struct SdlInput : ::testing::Test {
  ks::Engine engine;
  ks::Input* input = nullptr;
  // Carries held buttons, finger ids and a running pinch from one frame() call to the next, so the
  // calls in a test build on each other. Each test gets a fresh fixture and thus a fresh state.
  ks::SdlPointerState state;
  // Passed with every event, so a test can change the window size between frames.
  int ww = 540, wh = 960;

  SdlInput() {
    engine.log().echo = false;
    // The engine owns the Input; the fixture keeps a plain pointer to it.
    input = static_cast<ks::Input*>(&engine.add_backend(std::make_unique<ks::Input>()));
  }
  // Feeds the events as one frame's worth, then runs the frame; returns its touches.
  std::vector<ks::Touch> frame(std::initializer_list<SDL_Event> events = {}) {
    // All events go in before the gesture is advanced and the frame runs, so the touches returned
    // below already reflect them.
    for (const SDL_Event& e : events)
      ks::feed_sdl_event(state, e, *input, ww, wh, engine.screen_width(), engine.screen_height());
    // Needed in frames without events as well: a wheel pinch goes on over several frames after the
    // one event that started it.
    ks::advance_sdl_pointer(state, *input);
    engine.run_frame(1.0f / 60);
    // Returns a copy, so a test can compare one frame's touches with those of a later frame.
    return input->touches();
  }
  // Needs two touches. With fewer, at() throws and the test fails instead of reading past the end.
  static float distance(const std::vector<ks::Touch>& t) {
    return glm::length(t.at(1).position - t.at(0).position);
  }
};

TEST_F(SdlInput, LeftButtonIsOneFingerScaledToTheScreen) {
  struct Case {
    int ww, wh;
    Vec2 down, dragged;  // Input pixels for window points (10, 20) and (110, 20)
  };
  // A window point stands for the middle of its window pixel. At twice the size, (10, 20) gives x
  // = 10.5 * 2 = 21 and y = 1920 - 20.5 * 2 = 1879; at one to one it gives 10.5 and 1920 - 20.5 =
  // 1899.5.
  const Case cases[] = {
      {540, 960, {21, 1879}, {221, 1879}},  // high-DPI: twice the window's coordinates
      {1080, 1920, {10.5f, 1899.5f}, {110.5f, 1899.5f}},  // one to one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ww);
    ww = c.ww;
    wh = c.wh;
    auto t = frame({button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 20)});
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].phase, TouchPhase::began);
    EXPECT_EQ(t[0].position, c.down);
    // Two motions in one frame become one moved touch at the last position. Its delta spans both,
    // from where the finger was in the previous frame.
    t = frame({motion(60, 20), motion(110, 20)});
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].phase, TouchPhase::moved);
    EXPECT_EQ(t[0].position, c.dragged);
    EXPECT_EQ(t[0].delta_position, c.dragged - c.down);
    // No events at all: a held button keeps its finger down, now stationary.
    t = frame();
    EXPECT_EQ(t.at(0).phase, TouchPhase::stationary);
    t = frame({button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 110, 20)});
    EXPECT_EQ(t.at(0).phase, TouchPhase::ended);
    // Besides checking that the finger is gone, this empty frame leaves nothing down for the next
    // case.
    EXPECT_TRUE(frame().empty());
  }
  // Motion without a button only moves the pointer.
  ww = 540;
  wh = 960;
  EXPECT_TRUE(frame({motion(0, 0)}).empty());
  // Window point (0, 0) is (0.5 * 2, 1920 - 0.5 * 2) = (1, 1919) on the screen, even with no
  // finger down.
  EXPECT_EQ(input->pointer_position(), Vec2(1, 1919));
}

TEST_F(SdlInput, QuickClicksEachReportTheirEnd) {
  // A click within one frame reports began, then ended in the next frame; a second click in
  // that next frame must not reuse the id before the first end is reported.
  auto t = frame({button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 10),
                  button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 10, 10)});
  // Press and release came in the same frame, but a finger shows one phase per frame, so the end
  // waits for the next one.
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].phase, TouchPhase::began);
  t = frame({button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 20, 10)});
  // Finger 0 is still reporting its end here, so the new click takes id 1. With id 0 for both, the
  // game would miss either the end or the new start.
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].finger_id, 0);
  EXPECT_EQ(t[0].phase, TouchPhase::ended);
  EXPECT_EQ(t[1].finger_id, 1);
  EXPECT_EQ(t[1].phase, TouchPhase::began);
  t = frame({button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 20, 10)});
  // Finger 0 is gone by now; the only touch left is the second click lifting.
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].phase, TouchPhase::ended);
  // Once its end was reported, id 0 is free again.
  t = frame({button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 20, 10)});
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].finger_id, 0);
}

TEST_F(SdlInput, EventsSdlMakesUpFromOtherDevicesAreIgnored) {
  // Mouse events made from touches, and touch events made from the mouse, would count the
  // same finger twice.
  EXPECT_TRUE(frame({button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 10, SDL_TOUCH_MOUSEID),
                     motion(20, 20, SDL_TOUCH_MOUSEID), wheel(1, 20, 20, SDL_TOUCH_MOUSEID),
                     finger(SDL_FINGERDOWN, SDL_MOUSE_TOUCHID, 0, 0.5f, 0.5f)})
                  .empty());
  // A second frame, since a gesture or a delayed end could still show up after the first.
  EXPECT_TRUE(frame().empty());
  EXPECT_FALSE(state.mouse_down());
  EXPECT_FALSE(state.gesture_active());
}

TEST_F(SdlInput, TouchScreenFingersGetSmallIdsAndScreenPixels) {
  auto t = frame({finger(SDL_FINGERDOWN, 7, 1234567, 0.25f, 0.5f),
                  finger(SDL_FINGERDOWN, 7, 99, 0.75f, 0.0f)});
  ASSERT_EQ(t.size(), 2u);
  // SDL's own ids can be any number; each new finger gets the lowest id that is free, so 1234567
  // becomes 0 and 99 becomes 1.
  EXPECT_EQ(t[0].finger_id, 0);
  // 0.25 * 1080 = 270 and 1920 - 0.5 * 1920 = 960. Being fractions, these positions get no
  // half-pixel shift as the mouse points do.
  EXPECT_EQ(t[0].position, Vec2(270, 960));
  EXPECT_EQ(t[1].finger_id, 1);
  EXPECT_EQ(t[1].position, Vec2(810, 1920));
  t = frame({finger(SDL_FINGERMOTION, 7, 99, 0.75f, 0.25f),
             finger(SDL_FINGERUP, 7, 1234567, 0.25f, 0.5f)});
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].phase, TouchPhase::ended);
  EXPECT_EQ(t[1].phase, TouchPhase::moved);
  // y goes from 0 to 0.25 of the height, which is 1920 to 1440 from the bottom.
  EXPECT_EQ(t[1].delta_position, Vec2(0, -480));
  // The freed id is reused by the next finger; a motion of an unknown finger is dropped.
  t = frame({finger(SDL_FINGERDOWN, 7, 5, 0.5f, 0.5f), finger(SDL_FINGERMOTION, 7, 6, 0, 0)});
  ASSERT_EQ(t.size(), 2u);
  // Finger 1 was down first and stays first, although the new finger has the lower id 0. The place
  // in the list does not follow the ids.
  EXPECT_EQ(t[0].finger_id, 1);
  EXPECT_EQ(t[0].phase, TouchPhase::stationary);
  EXPECT_EQ(t[1].finger_id, 0);
  EXPECT_EQ(t[1].phase, TouchPhase::began);
}

TEST_F(SdlInput, WheelPinchesAboutTheCursorOverAFewFramesThenLifts) {
  struct Case {
    float notches;
    float final_spread;
  };
  // The fingers start half the screen width apart, 540 pixels, and each notch changes that by 8
  // percent of the width, 86.4 pixels. Two notches back thus end at 540 - 172.8 = 367.2, and half
  // a notch forward at 583.2.
  const float start = 0.5f * 1080, notch = 0.08f * 1080;
  const Case cases[] = {
      {1, start + notch}, {-1, start - notch}, {-2, start - 2 * notch}, {0.5f, start + notch / 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notches);
    auto t = frame({wheel(c.notches, 270, 480)});
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].phase, TouchPhase::began);
    EXPECT_EQ(t[1].phase, TouchPhase::began);
    // The first frame only puts the fingers down. The spread starts to change in the next one, so
    // the game sees where the pinch began.
    EXPECT_NEAR(distance(t), start, 1e-3);
    // From window point (270, 480): 270.5 * 2 = 541 and 1920 - 480.5 * 2 = 959.
    const Vec2 centre(541, 959);  // the cursor in screen pixels
    EXPECT_EQ((t[0].position + t[1].position) * 0.5f, centre);
    float last = distance(t);
    // The loop takes its length from the state, so the test still holds if the number of moving
    // frames is changed.
    for (int i = 0; i < state.pinch_frames; ++i) {
      t = frame();
      ASSERT_EQ(t.size(), 2u);
      EXPECT_EQ(t[0].phase, TouchPhase::moved);
      EXPECT_EQ(t[1].phase, TouchPhase::moved);
      // Symmetric about the cursor, horizontal.
      EXPECT_NEAR(t[0].delta_position.x, -t[1].delta_position.x, 1e-3);
      // The fingers lie on a horizontal line and stay on it; a vertical part would turn the pinch
      // as well.
      EXPECT_EQ(t[0].delta_position.y, 0);
      const float d = distance(t);
      if (c.notches > 0)
        EXPECT_GT(d, last);
      else
        EXPECT_LT(d, last);
      last = d;
    }
    EXPECT_NEAR(last, c.final_spread, 1e-2);
    // The lift has a frame of its own after the full spread was reached, so no part of the
    // movement is lost in the ended phase.
    t = frame();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].phase, TouchPhase::ended);
    EXPECT_EQ(t[1].phase, TouchPhase::ended);
    EXPECT_TRUE(frame().empty());
    EXPECT_FALSE(state.gesture_active());
  }
}

TEST_F(SdlInput, WheelNotchesDuringAPinchExtendItAndTheSpreadIsBounded) {
  frame({wheel(1, 270, 480)});
  frame();
  // Comes while the first pinch is still running. Without a bound, 31 notches would ask for 540 +
  // 31 * 86.4, about 3218 pixels; the largest spread is 0.9 * 1080 = 972.
  frame({wheel(30, 270, 480)});  // far beyond the largest spread
  // The limit of 20 frames keeps a pinch that never ends from hanging the test; the check after
  // the loop then fails.
  for (int i = 0; i < 20 && state.gesture_active(); ++i) {
    auto t = frame();
    // Frames that lift the fingers or show none have no spread to check.
    if (t.size() == 2 && t[0].phase == TouchPhase::moved) {
      EXPECT_LE(distance(t), 0.9f * 1080 + 1e-2);
    }
  }
  EXPECT_FALSE(state.gesture_active());
}

TEST_F(SdlInput, RightDragMovesTwoFingersTogether) {
  auto t = frame({motion(100, 100), button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 100, 100)});
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].phase, TouchPhase::began);
  t = frame({motion(105, 100), motion(110, 95)});
  ASSERT_EQ(t.size(), 2u);
  for (const auto& f : t) {
    EXPECT_EQ(f.phase, TouchPhase::moved);
    // The cursor went from (100, 100) to (110, 95) over two motions. Doubled and with y turned up,
    // that is (20, 10), and equal deltas for both fingers mean a pan without any pinch.
    EXPECT_EQ(f.delta_position, Vec2(20, 10));
  }
  // Held still: the fingers stay down, stationary, however many frames pass.
  for (int i = 0; i < 10; ++i) {
    t = frame();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].phase, TouchPhase::stationary);
  }
  // Releasing the button lifts both fingers, at the point where the drag had already ended.
  t = frame({button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 110, 95)});
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].phase, TouchPhase::ended);
  EXPECT_TRUE(frame().empty());
}

TEST_F(SdlInput, EscapeAndTheBackButtonAreTheBackKeyForOneFrame) {
  struct Case {
    SDL_Event event;
    bool back;
  };
  // The third case is a repeat of a held Escape, which must not count as another press of the back
  // key.
  for (const Case& c : {Case{key(SDLK_ESCAPE, 0), true}, Case{key(SDLK_AC_BACK, 0), true},
                        Case{key(SDLK_ESCAPE, 0, 1), false}, Case{key(SDLK_BACKSPACE, 0), false}}) {
    SCOPED_TRACE(c.event.key.keysym.sym);
    frame({c.event});
    EXPECT_EQ(input->back_pressed(), c.back);
    frame();
    // No release was fed, so the flag has to clear by itself when the next frame runs.
    EXPECT_FALSE(input->back_pressed());
  }
}

TEST_F(SdlInput, LosingFocusCancelsTheMouseFingers) {
  frame({button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 10),
         button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 10, 10)});
  auto t = frame({focus_lost()});
  // One finger for the left button and two for the right-button pan. All three end as cancelled,
  // not ended, so the game does not take them for a finished tap or drag.
  ASSERT_EQ(t.size(), 3u);
  for (const auto& f : t) EXPECT_EQ(f.phase, TouchPhase::cancelled);
  // Cancelled fingers are reported once; the buttons no longer count as held, though no release
  // has come yet.
  EXPECT_TRUE(frame().empty());
  // The button's release after the focus came back does nothing.
  EXPECT_TRUE(frame({button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 10, 10),
                     button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 10, 10)})
                  .empty());
}

}  // namespace

namespace {

TEST_F(SdlInput, ZAndYKeyPressesCarryCtrlAndShiftAndRepeatsAreDropped) {
  // Five events, three results: the repeated z and the b are dropped. The left and right modifier
  // keys count alike, so KMOD_RCTRL gives the same flag as KMOD_LCTRL.
  frame({key(SDLK_z, KMOD_LCTRL), key(SDLK_z, KMOD_RCTRL | KMOD_LSHIFT), key(SDLK_y, KMOD_NONE),
         key(SDLK_z, KMOD_LCTRL, 1), key(SDLK_b, KMOD_LCTRL)});
  using K = ks::KeyPress;
  // The two flags are Ctrl, then Shift. Presses keep the order in which they came.
  EXPECT_EQ(input->key_presses(),
            (std::vector<K>{
                {ks::Key::z, true, false}, {ks::Key::z, true, true}, {ks::Key::y, false, false}}));
  // Key presses must not be turned into touches.
  EXPECT_TRUE(input->touches().empty());
}

TEST_F(SdlInput, TypedTextAndBackspaceWithItsRepeats) {
  SDL_Event a{}, b{};
  // Text arrives in events of its own, apart from key presses, as UTF-8 that ends with a zero
  // byte.
  a.type = b.type = SDL_TEXTINPUT;
  // The event's text field is a small fixed array, so strings copied into it have to stay short.
  std::strcpy(a.text.text, "/home/");
  std::strcpy(b.text.text, "进度");
  frame({a, b, key(SDLK_BACKSPACE, KMOD_NONE), key(SDLK_BACKSPACE, KMOD_NONE, 1)});
  // Both pieces are joined in the order they came. Backspace is only reported as a key press and
  // does not shorten this text; applying it is left to whoever reads the input.
  EXPECT_EQ(input->typed_text(), "/home/进度");
  // Unlike z or Escape, backspace keeps its repeats, so holding it can go on deleting.
  EXPECT_EQ(input->key_presses(), (std::vector<ks::KeyPress>{{ks::Key::backspace, false, false},
                                                             {ks::Key::backspace, false, false}}));
  frame({});
  EXPECT_EQ(input->typed_text(), "") << "typed text lasts one frame";
}

// The run's keys: the arrows, A and D, space, enter and the keypad's enter.
TEST_F(SdlInput, RunKeysAreReported) {
  // Eight events, seven results: the repeated left arrow at the end is dropped.
  frame({key(SDLK_LEFT, KMOD_NONE), key(SDLK_RIGHT, KMOD_NONE), key(SDLK_a, KMOD_NONE),
         key(SDLK_d, KMOD_LSHIFT), key(SDLK_SPACE, KMOD_NONE), key(SDLK_RETURN, KMOD_NONE),
         key(SDLK_KP_ENTER, KMOD_NONE), key(SDLK_LEFT, KMOD_NONE, 1)});
  using K = ks::KeyPress;
  // Return and the keypad's enter both arrive as Key::enter, which is why it is listed twice.
  // Shift is passed on with d, not used to turn it into another key.
  EXPECT_EQ(input->key_presses(), (std::vector<K>{{ks::Key::left, false, false},
                                                  {ks::Key::right, false, false},
                                                  {ks::Key::a, false, false},
                                                  {ks::Key::d, false, true},
                                                  {ks::Key::space, false, false},
                                                  {ks::Key::enter, false, false},
                                                  {ks::Key::enter, false, false}}));
}

}  // namespace
