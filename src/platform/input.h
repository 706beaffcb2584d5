// Touch input as the game sees it: the touches of this frame, each with its finger id,
// phase, screen position in pixels (origin bottom-left, y up, as game engines do) and
// movement since the last frame; and the primary pointer. Backends (SDL events, the mouse,
// scripted input files) feed it; the frame's input phase publishes it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/engine.h"
#include "platform/mathx.h"

namespace ks {

enum class TouchPhase { began, moved, stationary, ended, cancelled };

struct Touch {
  int finger_id = 0;
  TouchPhase phase = TouchPhase::began;
  Vec2 position{0, 0};        // pixels, bottom-left origin
  Vec2 delta_position{0, 0};  // movement since the last frame
};

// Keyboard shortcuts the game knows (desktop builds): a key pressed with the modifiers held
// at that moment. Auto-repeats of a held key are not presses.
// z and y (with ctrl: undo and redo), the arrows, a and d, space and enter (the keypad's
// too).
enum class Key : std::uint8_t { z, y, left, right, a, d, space, enter };
struct KeyPress {
  Key key = Key::z;
  bool ctrl = false, shift = false;
  friend bool operator==(const KeyPress&, const KeyPress&) = default;
};

// Owned by the engine as a backend; find it with engine.backend<Input>().
class Input : public Backend {
 public:
  // ---- what the game reads (valid for the current frame) ----
  int touch_count() const { return static_cast<int>(touches_.size()); }
  const Touch& touch(int i) const { return touches_.at(static_cast<std::size_t>(i)); }
  const std::vector<Touch>& touches() const { return touches_; }
  Vec2 pointer_position() const { return pointer_; }
  // The key presses of this frame, in the order they came.
  const std::vector<KeyPress>& key_presses() const { return key_presses_; }
  // The back key (Escape, a phone's back button) was pressed since the last frame.
  bool back_pressed() const { return back_; }

  // ---- what sources write (between frames) ----
  // A finger goes down, moves or lifts at a pixel position (bottom-left origin). Several
  // events for one finger in one frame fold into one touch with the right phase.
  void finger_down(int finger_id, Vec2 position);
  void finger_move(int finger_id, Vec2 position);
  void finger_up(int finger_id, Vec2 position, bool cancelled = false);
  void set_pointer(Vec2 position) { pointer_ = position; }
  void key_press(KeyPress k) { pending_keys_.push_back(k); }
  void press_back() { back_pending_ = true; }
  // Told of every event that changes a finger, as the scripted-input file names it ("began",
  // "moved", "ended", "cancelled"): a session recording keeps them (--record).
  std::function<void(const char* type, int finger_id, Vec2 position)> on_event;

  // Input phase: turns this frame's events into the touch list.
  void poll_input(Engine& engine) override;
  // Sources that push events at the start of each frame (SDL, scripted files).
  class Source {
   public:
    virtual ~Source() = default;
    virtual void pump(Engine& engine, Input& input) = 0;
  };
  void add_source(std::unique_ptr<Source> s) { sources_.push_back(std::move(s)); }

 private:
  bool finger_is_down(int id) const;
  struct Finger {
    int id;
    Vec2 position, last_position;
    bool down_this_frame = false, moved = false, up = false, cancelled = false;
    bool reported_up = false;
  };
  std::vector<Finger> fingers_;
  std::vector<Finger> deferred_;  // downs waiting for their finger's end to be reported
  std::vector<Touch> touches_;
  std::vector<std::unique_ptr<Source>> sources_;
  Vec2 pointer_{0, 0};
  std::vector<KeyPress> key_presses_, pending_keys_;
  bool back_ = false, back_pending_ = false;
};

}  // namespace ks
