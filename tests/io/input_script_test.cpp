// Scripted touches: replay through a real engine frame by frame, taps on named objects, and
// the errors a bad script gets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "engine/engine.h"
#include "engine/input_script.h"
#include "support/temp_dir.h"

namespace {

using ks::Json;
using ks::TouchPhase;
using ks::Vec2;

// Copies the touches the game sees in its per-frame call.
class TouchRecorder : public ks::Component {
 public:
  // Borrowed from the ScriptRun that adds this component. It must be set before the first frame
  // runs, because update() dereferences it without a check.
  std::vector<std::vector<ks::Touch>>* frames = nullptr;
  // Appends a copy of the touches once per frame, including frames with none, so frames[0] is
  // frame 1 and frames[n - 1] is frame n. Tests that index the recording rely on no frame being
  // skipped.
  void update() override { frames->push_back(engine().backend<ks::Input>()->touches()); }
};

// A real engine with an Input backend, one scripted source and a recorder in the scene. The
// recorder keeps a pointer to the frames member, so a ScriptRun has to stay where it was built: a
// copied or moved one would leave the recorder writing to the old place.
struct ScriptRun {
  ks::Engine engine;
  // Not owned: the engine takes the Input as a backend, and this pointer only gives tests access
  // to it.
  ks::Input* input;
  // Not owned either. It stays usable because Input holds the source it was given; tests use it to
  // set screen_point_of and to read the progress of the replay.
  ks::ScriptedInput* script = nullptr;
  std::vector<std::vector<ks::Touch>> frames;

  // Parses the events at once, so a script that from_json refuses throws out of this constructor
  // before any frame runs. The label "test" is what later shows up in messages such as "input
  // script test: event 1: ".
  explicit ScriptRun(const Json& events) {
    engine.log().echo = false;
    input = static_cast<ks::Input*>(&engine.add_backend(std::make_unique<ks::Input>()));
    auto s = std::make_unique<ks::ScriptedInput>(ks::ScriptedInput::from_json(events, "test"));
    // Taken before the move on the next line, after which s is null.
    script = s.get();
    input->add_source(std::move(s));
    engine.scene().create_object("Recorder").add<TouchRecorder>().frames = &frames;
  }
  // Frames count on across calls: run(1) followed by run(1) plays frames 1 and 2, which lets a
  // test put only the second one inside a try block.
  void run(int n) {
    for (int i = 0; i < n; ++i) engine.run_frame(1.0f / 60);
  }
};

// Looks a touch up by id, so callers need not rely on the order within a frame. The result is null
// if the finger is absent, and otherwise points into the given vector, so it must not outlive that
// recording.
const ks::Touch* finger(const std::vector<ks::Touch>& frame, int id) {
  for (const auto& t : frame)
    if (t.finger_id == id) return &t;
  return nullptr;
}

// A two-finger pinch on a 1080 x 1920 screen: both fingers go down at frame 2, spread apart
// over frames 3 and 4 (finger 1 holds still at frame 4), and lift at frame 5. File positions
// are top-left origin; Input's are bottom-left, so y = 1920 - file y.
TEST(ScriptedInput, PinchGivesPhasesPositionsAndDeltasFrameByFrame) {
  ScriptRun run(Json::parse(R"([
    {"frame": 2, "type": "began", "finger": 0, "x": 500, "y": 1000},
    {"frame": 2, "type": "began", "finger": 1, "x": 580, "y": 1000},
    {"frame": 3, "type": "moved", "finger": 0, "x": 450, "y": 1010},
    {"frame": 3, "type": "moved", "finger": 1, "x": 630, "y": 990},
    {"frame": 4, "type": "moved", "finger": 0, "x": 400, "y": 1020},
    {"frame": 4, "type": "stationary", "finger": 1, "x": 630, "y": 990},
    {"frame": 5, "type": "ended", "finger": 0, "x": 400, "y": 1020},
    {"frame": 5, "type": "ended", "finger": 1, "x": 630, "y": 990}
  ])"));
  // One frame more than the script has, to see that the lifted fingers are gone in frame 6.
  run.run(6);
  ASSERT_EQ(run.frames.size(), 6u);

  struct Expect {
    int frame;
    int finger;
    TouchPhase phase;
    Vec2 position, delta;
  };
  // Deltas are measured against the previous frame in bottom-left coordinates. Finger 0 goes from
  // file (500, 1000) to (450, 1010), which is (500, 920) to (450, 910), so its delta is (-50,
  // -10): a growing file y gives a negative delta. The ended rows have zero deltas because both
  // fingers lift where they were in frame 4.
  const Expect expected[] = {
      {2, 0, TouchPhase::began, {500, 920}, {0, 0}},
      {2, 1, TouchPhase::began, {580, 920}, {0, 0}},
      {3, 0, TouchPhase::moved, {450, 910}, {-50, -10}},
      {3, 1, TouchPhase::moved, {630, 930}, {50, 10}},
      {4, 0, TouchPhase::moved, {400, 900}, {-50, -10}},
      {4, 1, TouchPhase::stationary, {630, 930}, {0, 0}},
      {5, 0, TouchPhase::ended, {400, 900}, {0, 0}},
      {5, 1, TouchPhase::ended, {630, 930}, {0, 0}},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE("frame " + std::to_string(e.frame) + " finger " + std::to_string(e.finger));
    // Script frames count from 1, the recording from 0.
    const auto& frame = run.frames[static_cast<std::size_t>(e.frame - 1)];
    EXPECT_EQ(frame.size(), 2u);
    const ks::Touch* t = finger(frame, e.finger);
    // Fatal, unlike the size check above, since t is dereferenced right after it.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->phase, e.phase);
    EXPECT_EQ(t->position, e.position);
    EXPECT_EQ(t->delta_position, e.delta);
  }
  // Nothing may show before the first event at frame 2, nor after the end was reported in frame 5.
  EXPECT_TRUE(run.frames[0].empty());
  EXPECT_TRUE(run.frames[5].empty());
  // The pinch really spread: the distance between the fingers grew every moving frame.
  auto spread = [&](int f) {
    // Takes a script frame number, as the table does. Both fingers must be down in that frame,
    // because the lookups are not checked for null. The distances are 80 at frame 2, about 181 at
    // frame 3 (180 across, 20 up) and about 232 at frame 4 (230 across, 30 up).
    const auto& fr = run.frames[static_cast<std::size_t>(f - 1)];
    return glm::length(finger(fr, 1)->position - finger(fr, 0)->position);
  };
  EXPECT_LT(spread(2), spread(3));
  EXPECT_LT(spread(3), spread(4));
  // The last event is at frame 5 and six frames have run, so the replay is over; last_frame()
  // gives the frame of the latest event, not the number of frames run.
  EXPECT_TRUE(run.script->finished());
  EXPECT_EQ(run.script->last_frame(), 5u);
}

TEST(ScriptedInput, EventsOutOfOrderInTheFileAreReplayedByFrame) {
  // The end comes first in the list, when finger 4 would not be down yet. The script is accepted
  // only if events are put in frame order before the check that a finger is down.
  ScriptRun run(Json::parse(R"([
    {"frame": 3, "type": "ended", "finger": 4, "x": 10, "y": 20},
    {"frame": 1, "type": "began", "finger": 4, "x": 10, "y": 10},
    {"frame": 2, "type": "moved", "finger": 4, "x": 10, "y": 20}
  ])"));
  run.run(3);
  ASSERT_EQ(run.frames[0].size(), 1u);
  EXPECT_EQ(run.frames[0][0].phase, TouchPhase::began);
  EXPECT_EQ(run.frames[1][0].phase, TouchPhase::moved);
  // File y goes from 10 to 20, which is 1910 to 1900 for Input, hence -10.
  EXPECT_EQ(run.frames[1][0].delta_position, Vec2(0, -10));
  EXPECT_EQ(run.frames[2][0].phase, TouchPhase::ended);
}

// A session record keeps each finger event as Input got it, y turned to the top-left origin
// in double precision (screen height - y); played back, every position is the same float
// (near the bottom edge a float y is finer than a float 1920 - y can hold; a double holds
// it down to 2^-17 pixel, and 0).
TEST(ScriptedInput, RecordedFingerEventsComeBackBitForBit) {
  // The points mix fractions that binary floats cannot hold exactly with y values close to the
  // bottom edge. 8.0e-6 lies just above 2^-17 (about 7.6e-6), the smallest size the comment above
  // promises, and the last point is exactly 0.
  const std::vector<Vec2> path = {
      {0.1f, 0.1f}, {1079.937f, 3.0e-5f}, {333.333f, 1919.999f}, {7.77f, 8.0e-6f}, {0, 0}};
  Json events = Json::array();
  {
    // The recording engine lives only in this block; the events outlive it and are replayed in a
    // fresh engine below.
    ks::Engine engine;
    auto& input = static_cast<ks::Input&>(engine.add_backend(std::make_unique<ks::Input>()));
    // Captures engine and events by reference, so both must exist for as long as input can report
    // events.
    input.on_event = [&](const char* type, int finger, Vec2 at) {
      // An event that arrives between two frames is first seen by the next one, hence the + 1: the
      // finger_down before any run_frame is recorded for frame 1. The cast to double comes before
      // the subtraction, as a float result would already have lost the low bits of a small y.
      events.push_back({{"frame", engine.frame_count() + 1},
                        {"type", type},
                        {"finger", finger},
                        {"x", static_cast<double>(at.x)},
                        {"y", engine.screen_height() - static_cast<double>(at.y)}});
    };
    input.finger_down(0, path[0]);
    // Running a frame before each move gives every point a frame of its own: path[i] belongs to
    // frame i + 1. Two moves in the same frame would leave only the later position to compare.
    for (std::size_t i = 1; i < path.size(); ++i) {
      engine.run_frame(1.0f / 60);
      input.finger_move(0, path[i]);
    }
    // Lets the last move be seen as a frame before the finger lifts; the lift is then recorded for
    // frame 6.
    engine.run_frame(1.0f / 60);
    input.finger_up(0, path.back());
  }
  // One down, four moves and one up make six events for five points.
  ASSERT_EQ(events.size(), path.size() + 1);
  ScriptRun run(events);
  run.run(static_cast<int>(path.size()) + 1);
  for (std::size_t i = 0; i < path.size(); ++i) {
    const ks::Touch* t = finger(run.frames.at(i), 0);
    ASSERT_NE(t, nullptr) << i;
    // Exact comparison on purpose. A tolerance would hide the rounding this test is about.
    EXPECT_EQ(t->position.x, path[i].x) << i;
    EXPECT_EQ(t->position.y, path[i].y) << i;
  }
}

TEST(ScriptedInput, CancelledTouchReportsCancelled) {
  ScriptRun run(Json::parse(R"([
    {"frame": 1, "type": "began", "finger": 0, "x": 1, "y": 1},
    {"frame": 2, "type": "cancelled", "finger": 0, "x": 1, "y": 1}
  ])"));
  // The third frame shows that a cancelled finger, like an ended one, is reported once and then
  // gone.
  run.run(3);
  ASSERT_EQ(run.frames[1].size(), 1u);
  EXPECT_EQ(run.frames[1][0].phase, TouchPhase::cancelled);
  EXPECT_TRUE(run.frames[2].empty());
}

TEST(ScriptedInput, TapTouchesTheObjectsScreenPointForOneFrame) {
  ScriptRun run(Json::parse(R"([{"frame": 2, "type": "tap", "object": "/Canvas/Start"}])"));
  ks::GameObject& canvas = run.engine.scene().create_object("Canvas");
  ks::GameObject& start = run.engine.scene().create_object("Start", &canvas);
  std::vector<std::string> asked;
  // Set after the script was parsed but before frame 2, when the tap needs it. The callback also
  // notes each object it is asked about, so the test can count the lookups.
  run.script->screen_point_of = [&](ks::GameObject& o) -> std::optional<Vec2> {
    asked.push_back(o.path());
    return Vec2(300, 1500);  // already bottom-left: no flip
  };
  run.run(4);
  // Exactly one lookup for the whole tap: the end in frame 3 reuses the point found in frame 2, so
  // an object that moves in between does not drag the touch along.
  EXPECT_EQ(asked, std::vector<std::string>{start.path()});
  EXPECT_TRUE(run.frames[0].empty());
  ASSERT_EQ(run.frames[1].size(), 1u);
  EXPECT_EQ(run.frames[1][0].phase, TouchPhase::began);
  EXPECT_EQ(run.frames[1][0].position, Vec2(300, 1500));
  // The event names no finger; a tap then uses finger 0.
  EXPECT_EQ(run.frames[1][0].finger_id, 0);
  // The tap is a single event in the file but covers two frames, began in 2 and ended in 3.
  ASSERT_EQ(run.frames[2].size(), 1u);
  EXPECT_EQ(run.frames[2][0].phase, TouchPhase::ended);
  EXPECT_EQ(run.frames[2][0].position, Vec2(300, 1500));
  EXPECT_TRUE(run.frames[3].empty());
  // The pointer stays at the last touch position after the finger has lifted.
  EXPECT_EQ(run.input->pointer_position(), Vec2(300, 1500));
}

TEST(ScriptedInput, TapsThatCannotBeReplayedStopTheRunNamingTheEvent) {
  struct Case {
    const char* name;
    const char* object;
    bool set_callback;
    bool on_screen;
    const char* message;
  };
  // The three ways a tap can fail while the script runs. The first has a working callback, so only
  // the path lookup can fail; the second has the object but no callback; in the third the callback
  // returns no point.
  const Case cases[] = {
      {"unknown object", "/Canvas/Nope", true, true, "no object \"/Canvas/Nope\""},
      {"no callback", "/Canvas/Start", false, true, "no way to find objects on screen"},
      {"off screen", "/Canvas/Start", true, false, "\"/Canvas/Start\" is not on screen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The harmless finger 3 event at frame 1 makes the tap event 1, so the message has to carry
    // the event's own index and not just a fixed 0.
    ScriptRun run(Json::array({{{"frame", 1}, {"type", "began"}, {"finger", 3}, {"x", 0}, {"y", 0}},
                               {{"frame", 2}, {"type", "tap"}, {"object", c.object}}}));
    // The objects are made after the script was parsed, so the path can only be resolved when the
    // tap is replayed.
    ks::GameObject& canvas = run.engine.scene().create_object("Canvas");
    run.engine.scene().create_object("Start", &canvas);
    if (c.set_callback)
      run.script->screen_point_of = [&](ks::GameObject&) -> std::optional<Vec2> {
        if (!c.on_screen) return std::nullopt;
        return Vec2(1, 1);
      };
    // Outside the try block: frame 1 has to play without an error, and the throw must come in
    // frame 2.
    run.run(1);
    try {
      run.run(1);
      ADD_FAILURE() << "no error";
    } catch (const ks::InputScriptError& e) {
      EXPECT_NE(std::string(e.what()).find("input script test: event 1: "), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(ScriptedInput, BadScriptsAreRefusedNamingFileAndEvent) {
  struct Case {
    const char* text;
    const char* message;  // expected in the error, after the file name
  };
  // Each entry breaks one rule. 1e400 is beyond a double, so the parser itself refuses it. The
  // last two entries depend on when an end is reported: a tap at frame 5 began in 5 and ended in
  // 6, so finger 0 may not go down in 6.
  const Case cases[] = {
      {R"([{"frame": 1, "type": "began", "finger": 0, "x": 1, "y": 2})", "not valid JSON"},
      {R"({"frame": 1})", "expected a JSON list of events"},
      {R"([{"frame": 1, "type": "began", "finger": 0, "x": 1e400, "y": 2}])", "not valid JSON"},
      // Finger ids that do not fit an int are refused, never wrapped into range.
      {R"([{"frame": 1, "type": "began", "finger": 2147483648, "x": 1, "y": 2}])",
       "event 0: \"finger\" must be at most 1000, not 2147483648"},
      {R"([{"frame": 1, "type": "began", "finger": 4294967296, "x": 1, "y": 2}])",
       "event 0: \"finger\" must be at most 1000, not 4294967296"},
      {R"([{"frame": 1, "type": "tap", "object": "/A", "finger": 18446744073709551615}])",
       "event 0: \"finger\" must be at most 1000, not 18446744073709551615"},
      {R"([{"frame": 1, "type": "began", "finger": 0, "x": 1, "y": 2}, 7])",
       "event 1: an event must be a JSON object"},
      {R"([{"frame": 1, "type": "press", "finger": 0, "x": 1, "y": 2}])",
       "event 0: unknown type \"press\""},
      {R"([{"frame": 1, "finger": 0, "x": 1, "y": 2}])", "event 0: missing \"type\""},
      {R"([{"type": "began", "finger": 0, "x": 1, "y": 2}])", "event 0: missing \"frame\""},
      {R"([{"frame": 1, "type": "began", "x": 1, "y": 2}])", "event 0: missing \"finger\""},
      {R"([{"frame": 1, "type": "began", "finger": 0, "x": 1}])", "event 0: missing \"y\""},
      {R"([{"frame": 1, "type": "tap"}])", "event 0: missing \"object\""},
      {R"([{"frame": 0, "type": "began", "finger": 0, "x": 1, "y": 2}])",
       "event 0: \"frame\" must be at least 1"},
      {R"([{"frame": 1.5, "type": "began", "finger": 0, "x": 1, "y": 2}])",
       "event 0: \"frame\" must be a whole number"},
      {R"([{"frame": 1, "type": "began", "finger": -1, "x": 1, "y": 2}])",
       "event 0: \"finger\" must be at least 0"},
      {R"([{"frame": 1, "type": "began", "finger": 0, "x": "1", "y": 2}])",
       "event 0: \"x\" must be a number"},
      {R"([{"frame": 1, "type": "began", "finger": 0, "x": 1, "y": 2, "z": 3}])",
       "event 0: unknown key \"z\""},
      {R"([{"frame": 1, "type": "tap", "object": "/A", "x": 3}])", "event 0: unknown key \"x\""},
      {R"([{"frame": 1, "type": "back", "finger": 0}])", "event 0: unknown key \"finger\""},
      {R"([{"type": "back"}])", "event 0: missing \"frame\""},
      {R"([{"frame": 2, "type": "moved", "finger": 0, "x": 1, "y": 2}])",
       "event 0: moved at frame 2: finger 0 is not down"},
      {R"([{"frame": 1, "type": "began", "finger": 0, "x": 1, "y": 2},
           {"frame": 2, "type": "began", "finger": 0, "x": 1, "y": 2}])",
       "event 1: began at frame 2: finger 0 is already down"},
      {R"([{"frame": 1, "type": "began", "finger": 0, "x": 1, "y": 2},
           {"frame": 1, "type": "ended", "finger": 0, "x": 1, "y": 2},
           {"frame": 2, "type": "began", "finger": 0, "x": 1, "y": 2}])",
       "event 2: began at frame 2: finger 0 lifted too recently"},
      {R"([{"frame": 5, "type": "tap", "object": "/A"},
           {"frame": 6, "type": "began", "finger": 0, "x": 1, "y": 2}])",
       "event 1: began at frame 6: finger 0 lifted too recently"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto file = dir / "script.json";
    // The temporary stream truncates the file left by the previous case, and closes at the end of
    // this statement, so the whole text is on disk before load reads it.
    std::ofstream(file) << c.text;
    try {
      // The result is dropped, since only the exception matters. Coming past this line means the
      // bad script was accepted.
      ks::ScriptedInput::load(file);
      ADD_FAILURE() << "accepted";
    } catch (const ks::InputScriptError& e) {
      const std::string what = e.what();
      // Checked apart from the message because the path changes with the temporary directory and
      // cannot stand in the table.
      EXPECT_NE(what.find("input script " + file.string() + ": "), std::string::npos) << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
  }
  try {
    ks::ScriptedInput::load(dir / "missing.json");
    ADD_FAILURE() << "accepted a missing file";
  } catch (const ks::InputScriptError& e) {
    EXPECT_NE(std::string(e.what()).find("missing.json: cannot open file"), std::string::npos);
  }
}

// Hostile files: deep nesting, huge values, files without end and special files give a
// clear error naming the file; messages quote only a short piece of a bad value.
TEST(ScriptedInput, HostileFilesAreRefusedWithAShortClearError) {
  test::TempDir dir;
  // The brackets match, so the depth is the only reason to refuse this text as JSON.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Puts the nest under a key that events do not have, while deep_value puts it under "x". Both
  // must give the depth error, so depth is checked before the keys and values of an event.
  const std::string deep_comment = R"([{"frame": 1, "type": "began", "finger": 0, "x": 1, "y": 2,
      "comment": )" + deep + "}]";
  const std::string deep_value =
      R"([{"frame": 1, "type": "began", "finger": 0, "x": )" + deep + R"(, "y": 2}])";
  // Well-formed JSON with a type name of 1048576 characters. It gets as far as the event checks,
  // whose message must not repeat the whole name.
  const std::string long_value =
      R"([{"frame": 1, "type": ")" + std::string(1 << 20, 'x') + R"(", "finger": 0}])";
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  // "deep event" is also broken JSON, as a key has to follow each brace, yet the depth error is
  // the one expected. "too large" writes 17 << 20 = 17825792 spaces, over the limit of 16777216
  // bytes.
  const Case cases[] = {
      {"deep list", deep, "nested more than 100 levels deep"},
      {"deep comment", deep_comment, "nested more than 100 levels deep"},
      {"deep event", "[" + std::string(5000, '{') + "}", "nested more than 100 levels deep"},
      {"deep value", deep_value, "nested more than 100 levels deep"},
      {"long value", long_value, "unknown type"},
      {"long broken value", "[\"" + std::string(1 << 20, 'x'), "not valid JSON"},
      {"too large", std::string(17 << 20, ' '), "more than the limit of 16777216"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / "script.json";
    std::ofstream(file) << c.text;
    try {
      ks::ScriptedInput::load(file);
      ADD_FAILURE() << "accepted";
    } catch (const ks::InputScriptError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("input script " + file.string() + ": "), std::string::npos) << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << what.substr(0, 300);
      // The limit covers the file path too. Printing only the first 300 characters keeps a failing
      // test from filling the log with a megabyte of text.
      EXPECT_LT(what.size(), 400u) << what.substr(0, 300);
    }
  }
  // A value nested without bound, given as JSON: its message shows a short excerpt only.
  Json nested = Json::array();
  // Each turn wraps the value so far in a new list. Moving it hands the inner levels over; copying
  // them would repeat the whole nest on every turn.
  for (int i = 0; i < 100000; ++i) nested = Json::array({std::move(nested)});
  try {
    // No text is parsed here, so the parser's depth limit does not apply. The outer list is the
    // list of events and the nest is event 0, which is refused for not being an object.
    ks::ScriptedInput::from_json(Json::array({std::move(nested)}), "test");
    ADD_FAILURE() << "accepted";
  } catch (const ks::InputScriptError& e) {
    EXPECT_NE(std::string(e.what()).find("an event must be a JSON object, not [[[[["),
              std::string::npos)
        << e.what();
    EXPECT_LT(std::string(e.what()).size(), 200u);
  }
  // Files that never end and files that would block: refused before they are read.
  const auto fifo = dir / "fifo.json";
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The kind
  // of file must therefore be checked before it is opened, or the test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  for (const std::filesystem::path& special : {std::filesystem::path("/dev/zero"), fifo}) {
    try {
      ks::ScriptedInput::load(special);
      ADD_FAILURE() << "accepted " << special;
    } catch (const ks::InputScriptError& e) {
      EXPECT_NE(std::string(e.what()).find(special.string() + ": not a regular file"),
                std::string::npos)
          << e.what();
    }
  }
}

TEST(ScriptedInput, FingerMayGoDownAgainOnceItsEndWasReported) {
  // Down and up in frame 1 reports began in 1 and ended in 2; down again is fine from 3.
  ScriptRun run(Json::parse(R"([
    {"frame": 1, "type": "began", "finger": 0, "x": 1, "y": 2},
    {"frame": 1, "type": "ended", "finger": 0, "x": 1, "y": 2},
    {"frame": 3, "type": "began", "finger": 0, "x": 5, "y": 2}
  ])"));
  // The end written for frame 1 moves to frame 2, since a finger reports one phase per frame.
  // Frame 3 is the first in which finger 0 is free; the list of bad scripts above has the same
  // script with frame 2, which is refused.
  run.run(3);
  EXPECT_EQ(run.frames[0].at(0).phase, TouchPhase::began);
  EXPECT_EQ(run.frames[1].at(0).phase, TouchPhase::ended);
  EXPECT_EQ(run.frames[2].at(0).phase, TouchPhase::began);
  // The new touch starts at its own position, 1920 - 2 = 1918, with nothing kept from the first
  // one.
  EXPECT_EQ(run.frames[2].at(0).position, Vec2(5, 1918));
}

}  // namespace
