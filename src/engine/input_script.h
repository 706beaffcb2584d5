// Scripted touches: a JSON file of touch events at given frames, replayed into Input as if a
// player had touched the screen. The runner's --input option and tests use it.
//
// File format: a JSON list of events, in any order (they are replayed sorted by frame; events
// of one frame keep their order in the file):
//
//   {"frame": 10, "type": "began", "finger": 0, "x": 540, "y": 960}
//   {"frame": 12, "type": "moved", "finger": 0, "x": 560, "y": 940}
//   {"frame": 13, "type": "stationary", "finger": 0, "x": 560, "y": 940}
//   {"frame": 14, "type": "ended", "finger": 0, "x": 560, "y": 940}    (or "cancelled")
//   {"frame": 20, "type": "tap", "object": "/Canvas/Start"}            ("finger" optional)
//   {"frame": 30, "type": "back"}                          the back key (Escape) is pressed
//
// - "frame" is the engine's frame counter: the first frame of a run is 1. An event of frame
//   N is part of frame N's input (a file may not name frame 0 or less).
// - "x", "y" are pixels with the origin at the TOP-LEFT corner of the screen, y down, as in
//   screenshots and image viewers, so positions can be read off a screenshot. They are
//   converted to Input's bottom-left origin with the engine's current screen height:
//   input_y = screen_height - y (x is unchanged), worked out in double precision so a
//   recorded session's positions come back exactly (every float y from 2^-17 pixel up,
//   and 0). Pixel (col, row) of a screenshot has its
//   centre at (col + 0.5, row + 0.5).
// - "finger" is a small non-negative integer (0..1000), the touch's finger id.
// - "stationary" says the finger stays down without moving; it pushes no event (Input
//   reports a finger that did not move as stationary) but is checked like the others.
// - "tap" touches a named object (a path "/A/B" or a plain name, as Scene::find takes):
//   began at frame N and ended at frame N + 1, at the object's screen point at frame N. The
//   point comes from `screen_point_of`, which the runner sets (it knows widgets and cameras).
//   The tap's finger is "finger" when given, otherwise 0.
//
// Errors in the file (unreadable, no regular file, larger than 16 MB, not JSON, nested more
// than 100 levels, not a list, an event that is not an object,
// unknown type or key, missing or ill-typed fields, a finger that moves or lifts while not
// down or goes down twice) throw InputScriptError naming the file and the event's index (0 is
// the first element of the list). A tap whose object cannot be found, or has no screen
// point, throws the same error from the frame it is replayed in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/input.h"
#include "engine/reflect.h"

namespace ks {

class InputScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ScriptedInput : public Input::Source {
 public:
  enum class Kind { down, move, stationary, up, cancel, tap_down, tap_up, back };
  struct Event {
    std::uint64_t frame = 1;
    Kind kind = Kind::down;
    int finger = 0;
    double x = 0, y = 0;    // as in the file: top-left origin
    std::string object;     // taps
    std::size_t index = 0;  // position in the file's list
  };

  // Reads and checks a script file; throws InputScriptError.
  static ScriptedInput load(const std::filesystem::path& file);
  // Checks a script given as JSON; `source` names it in errors (a file name or "test").
  static ScriptedInput from_json(const Json& events, const std::string& source);

  // Where a tapped object is on screen, in Input's pixels (bottom-left origin); nullopt when
  // it is not on screen. Set by the runner before the first tap is replayed.
  std::function<std::optional<Vec2>(GameObject&)> screen_point_of;

  void pump(Engine& engine, Input& input) override;

  // The events in replay order (taps are expanded into their down and up halves).
  const std::vector<Event>& events() const { return events_; }
  // The last frame that has an event (0 for an empty script): a run that should play the
  // whole script needs at least this many frames.
  std::uint64_t last_frame() const { return events_.empty() ? 0 : events_.back().frame; }
  // Whether every event has been replayed.
  bool finished() const { return next_ >= events_.size(); }

 private:
  [[noreturn]] void fail(const Event& e, const std::string& what) const;

  std::string source_;
  std::vector<Event> events_;
  std::size_t next_ = 0;
  // Where each tap went down (bottom-left origin), by the tap's event index, so its up half
  // lifts at the same point.
  std::vector<std::pair<std::size_t, Vec2>> tap_points_;
};

}  // namespace ks
