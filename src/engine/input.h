// Touch input as the game sees it: the touches of this frame, each with its finger id,
// phase, screen position in pixels (origin bottom-left, y up, as game engines do) and
// movement since the last frame; and the primary pointer. Backends (SDL events, the mouse,
// scripted input files) feed it; the frame's input phase publishes it.
//
// Taken touches. While a full-screen panel is shown (a mask over a scene change, the ad
// panel, an advertisement; see widgets.h), the widget events take every finger: the game's
// readers of touches() no longer see it, from that frame until the finger lifts, even when
// the panel goes away meanwhile. A touch the game has already seen ends for it as cancelled
// in the frame it is taken. Only the widgets, which sit on the panel, read all_touches().
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "engine/mathx.h"

namespace ks {

enum class TouchPhase { began, moved, stationary, ended, cancelled };

struct Touch {
  int finger_id = 0;
  TouchPhase phase = TouchPhase::began;
  Vec2 position{0, 0};        // pixels, bottom-left origin
  Vec2 delta_position{0, 0};  // movement since the last frame
};

// Keys the game knows (desktop builds): a key pressed with the modifiers held at that moment.
// Auto-repeats of a held key are not presses, except Backspace's (each repeat deletes one
// more character of a text being typed). z and y (with ctrl: undo and redo), the arrows, a
// and d, space and enter (the keypad's too), backspace.
enum class Key : std::uint8_t { z, y, left, right, a, d, space, enter, backspace };
struct KeyPress {
  Key key = Key::z;
  bool ctrl = false, shift = false;
  friend bool operator==(const KeyPress&, const KeyPress&) = default;
};

// Owned by the engine as a backend; find it with engine.backend<Input>().
class Input : public Backend {
 public:
  // ---- what the game reads (valid for the current frame) ----
  // (Taken touches left out.)
  int touch_count() const { return static_cast<int>(touches_.size()); }
  const Touch& touch(int i) const { return touches_.at(static_cast<std::size_t>(i)); }
  const std::vector<Touch>& touches() const { return touches_; }
  Vec2 pointer_position() const { return pointer_; }
  // The key presses of this frame, in the order they came.
  const std::vector<KeyPress>& key_presses() const { return key_presses_; }
  // The back key (Escape, a phone's back button) was pressed since the last frame.
  bool back_pressed() const { return back_; }
  // Text typed since the last frame (UTF-8, as the system's keyboard layout and input method
  // give it; empty on most frames).
  const std::string& typed_text() const { return typed_; }

  // ---- what the widget events use (input phase) ----
  // Every touch of this frame, taken ones too.
  const std::vector<Touch>& all_touches() const { return all_touches_; }
  // Hides this finger from touches() until it lifts (see "Taken touches" above).
  void take(int finger_id);
  bool taken(int finger_id) const;

  // ---- what sources write (between frames) ----
  // A finger goes down, moves or lifts at a pixel position (bottom-left origin). Several
  // events for one finger in one frame fold into one touch with the right phase.
  void finger_down(int finger_id, Vec2 position);
  void finger_move(int finger_id, Vec2 position);
  void finger_up(int finger_id, Vec2 position, bool cancelled = false);
  void set_pointer(Vec2 position) { pointer_ = position; }
  void key_press(KeyPress k) { pending_keys_.push_back(k); }
  void press_back();
  void type_text(std::string_view text) { pending_typed_.append(text); }
  // Told of every event that changes a finger, as the scripted-input file names it ("began",
  // "moved", "ended", "cancelled"), and of each press of the back key ("back", finger -1): a
  // session recording keeps them (--record).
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
    bool taken = false;
  };
  std::vector<Finger> fingers_;
  std::vector<Finger> deferred_;  // downs waiting for their finger's end to be reported
  std::vector<Touch> all_touches_, touches_;
  std::vector<std::unique_ptr<Source>> sources_;
  Vec2 pointer_{0, 0};
  std::vector<KeyPress> key_presses_, pending_keys_;
  bool back_ = false, back_pending_ = false;
  std::string typed_, pending_typed_;
};

}  // namespace ks
