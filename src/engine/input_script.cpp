/*
 * Parses a JSON list of input events into a queue sorted by frame and plays it into Input as
 * frames pass. Loading makes the checks that need no running game: keys, types, ranges, and
 * whether each finger's downs and lifts can follow one another. It also splits a tap into a down
 * and a lift one frame later. pump() then feeds in what is due, before Input builds its touch list
 * for the frame. A tap's object is looked up only there, so a tap can still fail during the run.
 */
#include "engine/input_script.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/engine.h"
#include "engine/json_file.h"

namespace ks {

namespace {

// A script of a long run is a few hundred kilobytes.
constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;

struct TypeName {
  const char* name;
  ScriptedInput::Kind kind;
};
// Both parsing and error texts read this table. A tap's lift has no entry, since no script event
// can ask for it directly.
constexpr TypeName kTypes[] = {
    {"began", ScriptedInput::Kind::down},
    {"moved", ScriptedInput::Kind::move},
    {"stationary", ScriptedInput::Kind::stationary},
    {"ended", ScriptedInput::Kind::up},
    {"cancelled", ScriptedInput::Kind::cancel},
    {"tap", ScriptedInput::Kind::tap_down},
    {"back", ScriptedInput::Kind::back},
};

// The lift of a tap is handled before the search because the table lacks it.
const char* kind_name(ScriptedInput::Kind k) {
  if (k == ScriptedInput::Kind::tap_up) return "tap (its lift)";
  for (const TypeName& t : kTypes)
    if (t.kind == k) return t.name;
  return "?";
}

// The index is the event's zero-based place in the file's list, not in the sorted queue, so it
// still points at the right entry after sorting. Callers rely on this never returning: they use
// the iterator or pointer they just tested without another check.
[[noreturn]] void fail_at(const std::string& source, std::size_t index, const std::string& what) {
  throw InputScriptError("input script " + source + ": event " + std::to_string(index) + ": " +
                         what);
}

std::int64_t integer_field(const Json& j, const char* key, std::int64_t min, std::int64_t max,
                           const std::string& source, std::size_t index) {
  auto it = j.find(key);
  if (it == j.end()) fail_at(source, index, std::string("missing \"") + key + "\"");
  if (!it->is_number_integer())
    fail_at(source, index,
            std::string("\"") + key + "\" must be a whole number, not " + json_excerpt(*it));
  // Unsigned values are capped before the cast, which would otherwise make large ones negative. A
  // finger of 2^64-1 becomes INT64_MAX and is then refused as above 1000, not as below 0.
  const std::int64_t v =
      it->is_number_unsigned()
          ? static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT64_MAX))
          : it->get<std::int64_t>();
  if (v < min)
    fail_at(source, index,
            std::string("\"") + key + "\" must be at least " + std::to_string(min) + ", not " +
                json_excerpt(*it) +
                (std::string(key) == "frame" ? " (the first frame of a run is 1)" : ""));
  if (v > max)
    fail_at(source, index,
            std::string("\"") + key + "\" must be at most " + std::to_string(max) + ", not " +
                json_excerpt(*it));
  return v;
}

double coordinate_field(const Json& j, const char* key, const std::string& source,
                        std::size_t index) {
  auto it = j.find(key);
  if (it == j.end()) fail_at(source, index, std::string("missing \"") + key + "\"");
  if (!it->is_number())
    fail_at(source, index,
            std::string("\"") + key + "\" must be a number, not " + json_excerpt(*it));
  const double v = it->get<double>();
  // The bound is on magnitude alone: negative and off-screen positions pass, since the screen size
  // is not known here.
  if (!std::isfinite(v) || std::abs(v) > 1e7)
    fail_at(source, index, std::string("\"") + key + "\" is out of range: " + json_excerpt(*it));
  return v;
}

}  // namespace

ScriptedInput ScriptedInput::load(const std::filesystem::path& file) {
  const std::string source = file.string();
  Json j;
  try {
    j = read_json_file(file, kMaxFileBytes);
  } catch (const FileError& e) {
    throw InputScriptError("input script " + source + ": " + e.what());
  }
  return from_json(j, source);
}

// Works in three passes: check and convert each entry, sort by frame, then replay the finger
// states. Any failure throws, so a caller never gets a partly loaded script.
ScriptedInput ScriptedInput::from_json(const Json& list, const std::string& source) {
  if (!list.is_array())
    throw InputScriptError("input script " + source + ": expected a JSON list of events, not " +
                           std::string(list.type_name()));
  ScriptedInput script;
  script.source_ = source;
  constexpr std::int64_t kMaxFinger = 1000;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& j = list[i];
    if (!j.is_object())
      fail_at(source, i, "an event must be a JSON object, not " + json_excerpt(j));
    auto t = j.find("type");
    if (t == j.end()) fail_at(source, i, "missing \"type\"");
    if (!t->is_string()) fail_at(source, i, "\"type\" must be a string, not " + json_excerpt(*t));
    const std::string type = t->get<std::string>();
    const TypeName* tn = nullptr;
    for (const TypeName& c : kTypes)
      if (type == c.name) tn = &c;
    if (tn == nullptr)
      fail_at(source, i,
              "unknown type \"" + quote_for_log(type, 40) +
                  "\" (expected began, moved, stationary, ended, cancelled, tap or back)");
    const bool tap = tn->kind == Kind::tap_down, back = tn->kind == Kind::back;
    // Keys are checked against the event's type, so a misspelled or misplaced key is an error
    // rather than silently ignored. A tap takes "object" but not "x" or "y", back takes no finger,
    // and "comment" is accepted everywhere and never read.
    for (auto it = j.begin(); it != j.end(); ++it) {
      const std::string& k = it.key();
      const bool known =
          k == "frame" || k == "type" || k == "comment" ||
          (!back && (k == "finger" || (tap ? k == "object" : (k == "x" || k == "y"))));
      if (!known)
        fail_at(source, i, "unknown key \"" + quote_for_log(k, 40) + "\" for a " + type + " event");
    }
    Event e;
    // The tap's two halves share this index, which later lets the lift find the point its down
    // used.
    e.index = i;
    e.kind = tn->kind;
    e.frame = static_cast<std::uint64_t>(integer_field(j, "frame", 1, INT64_MAX, source, i));
    if (tap) {
      auto o = j.find("object");
      if (o == j.end()) fail_at(source, i, "missing \"object\"");
      if (!o->is_string() || o->get<std::string>().empty())
        fail_at(source, i, "\"object\" must be an object's path or name, not " + json_excerpt(*o));
      e.object = o->get<std::string>();
      // A tap may leave out its finger, and then keeps the default that Event gives it.
      if (j.contains("finger"))
        e.finger = static_cast<int>(integer_field(j, "finger", 0, kMaxFinger, source, i));
    } else if (!back) {
      e.finger = static_cast<int>(integer_field(j, "finger", 0, kMaxFinger, source, i));
      e.x = coordinate_field(j, "x", source, i);
      e.y = coordinate_field(j, "y", source, i);
    }
    script.events_.push_back(e);
    // Down and lift fall in successive frames, so a tap at frame 5 lifts at frame 6. The copy
    // keeps the finger, object and index.
    if (tap) {
      Event up = e;
      up.kind = Kind::tap_up;
      up.frame = e.frame + 1;
      script.events_.push_back(up);
    }
  }
  // The sort must be stable: events of one frame keep their list order, so a down listed before a
  // move of the same finger still comes first. The file itself need not be in frame order.
  std::stable_sort(script.events_.begin(), script.events_.end(),
                   [](const Event& a, const Event& b) { return a.frame < b.frame; });

  // Replay the fingers' states once, so a script that could not have come from a real
  // screen is refused before the run rather than half-way through it.
  struct FingerState {
    bool down = false;
    std::uint64_t down_frame = 0;
    std::uint64_t free_from = 0;  // the first frame in which it may go down again
  };
  std::map<int, FingerState> fingers;
  // The replay has to follow the sort, as it judges each event by what came before it in playing
  // order. A finger still down at the end of the script is accepted.
  for (const Event& e : script.events_) {
    if (e.kind == Kind::back) continue;
    FingerState& f = fingers[e.finger];
    const std::string who = "finger " + std::to_string(e.finger);
    switch (e.kind) {
      case Kind::down:
      case Kind::tap_down:
        if (f.down)
          fail_at(source, e.index,
                  std::string(kind_name(e.kind)) + " at frame " + std::to_string(e.frame) + ": " +
                      who + " is already down (since frame " + std::to_string(f.down_frame) + ")");
        if (e.frame < f.free_from)
          fail_at(source, e.index,
                  std::string(kind_name(e.kind)) + " at frame " + std::to_string(e.frame) + ": " +
                      who + " lifted too recently; it can go down again from frame " +
                      std::to_string(f.free_from));
        f.down = true;
        f.down_frame = e.frame;
        break;
      case Kind::move:
      case Kind::stationary:
        if (!f.down)
          fail_at(source, e.index,
                  std::string(kind_name(e.kind)) + " at frame " + std::to_string(e.frame) + ": " +
                      who + " is not down");
        break;
      case Kind::back:
        break;
      case Kind::up:
      case Kind::cancel:
      case Kind::tap_up:
        if (!f.down)
          fail_at(source, e.index,
                  std::string(kind_name(e.kind)) + " at frame " + std::to_string(e.frame) + ": " +
                      who + " is not down");
        // Down at 5 and up at 6 frees the finger from 7. Down and up both at 5 also gives 7,
        // because began is reported in 5 and ended in 6.
        f.down = false;
        // A finger that went down and up in one frame reports its end in the next one.
        f.free_from = e.frame + (f.down_frame == e.frame ? 2 : 1);
        break;
    }
  }
  return script;
}

void ScriptedInput::fail(const Event& e, const std::string& what) const {
  fail_at(source_, e.index, what);
}

void ScriptedInput::pump(Engine& engine, Input& input) {
  const std::uint64_t frame = engine.frame_count();
  const double height = engine.screen_height();
  // The test is "up to this frame", not "equal to it", so events whose frame has already passed
  // are still played, in order, at the next call.
  while (next_ < events_.size() && events_[next_].frame <= frame) {
    const Event& e = events_[next_];
    // Script positions count y from the top while Input counts from the bottom: on a screen 1920
    // high, y 100 becomes 1820. Tap events do not use this point.
    const Vec2 p{static_cast<float>(e.x), static_cast<float>(height - e.y)};
    switch (e.kind) {
      case Kind::down:
        input.finger_down(e.finger, p);
        break;
      case Kind::move:
        input.finger_move(e.finger, p);
        break;
      // Nothing to send: Input reports a held finger without movement as stationary by itself.
      case Kind::stationary:
        break;
      case Kind::up:
        input.finger_up(e.finger, p);
        break;
      case Kind::cancel:
        input.finger_up(e.finger, p, true);
        break;
      // The object is searched for in the scene as it is at this moment, and each way of not
      // finding a point throws. next_ has not moved on by then, so it still marks the failed
      // event.
      case Kind::tap_down: {
        GameObject* object = engine.scene().find(e.object);
        if (object == nullptr)
          fail(e, "tap at frame " + std::to_string(e.frame) + ": no object \"" +
                      quote_for_log(e.object, 80) + "\" in scene \"" + engine.scene_name() + "\"");
        if (!screen_point_of)
          fail(e, "tap at frame " + std::to_string(e.frame) +
                      ": the runner gave no way to find objects on screen");
        const std::optional<Vec2> at = screen_point_of(*object);
        if (!at)
          fail(e, "tap at frame " + std::to_string(e.frame) + ": \"" + quote_for_log(e.object, 80) +
                      "\" is not on screen");
        // Remembered so the lift lands where the finger went down, even if the object has moved or
        // vanished by the next frame. The point goes to Input unflipped, so screen_point_of must
        // give pixels from the bottom left.
        tap_points_.emplace_back(e.index, *at);
        input.finger_down(e.finger, *at);
        break;
      }
      case Kind::tap_up: {
        auto it = std::find_if(tap_points_.begin(), tap_points_.end(),
                               [&](const auto& t) { return t.first == e.index; });
        if (it != tap_points_.end()) {
          input.finger_up(e.finger, it->second);
          tap_points_.erase(it);
        }
        break;
      }
      case Kind::back:
        input.press_back();
        break;
    }
    ++next_;
  }
}

}  // namespace ks
