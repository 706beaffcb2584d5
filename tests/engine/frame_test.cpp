// The frame order, routine waits, and lifecycle calls of the core runtime.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "support/probe.h"

namespace {

using test::CallLog;
using test::Probe;

// A backend that records its call points into the same log as the probes.
class RecordingBackend : public ks::Backend {
 public:
  // The log is held by reference and the engine owns the backend, so the log has to outlive the
  // engine. The tests declare the log first, because locals are destroyed in reverse order.
  explicit RecordingBackend(CallLog& log) : log_(log) {}
  void poll_input(ks::Engine&) override { log_.add("input"); }
  // Called once per physics step, not once per frame, so the number of "simulate" entries is the
  // number of steps. The test of the step cap counts them that way.
  void simulate(ks::Engine&, float) override { log_.add("simulate"); }
  void deliver_contacts(ks::Engine&) override { log_.add("contacts"); }
  void render(ks::Engine&) override { log_.add("render"); }

 private:
  CallLog& log_;
};

// Probe whose start() launches one routine per kind of wait, each logging when it resumes.
class WaitProbe : public ks::Component {
 public:
  // Null until the test sets it, and the callbacks use it unchecked. That works because start()
  // first runs inside run_frame(), not inside add().
  CallLog* log = nullptr;
  bool flag = false;
  void start() override {
    log->add("start");
    // Each call runs its routine up to the first wait before it returns, so the four ".step"
    // entries follow "start" directly and in this order.
    start_routine(Waits(ks::WaitKind::end_of_frame, "eof"));
    start_routine(Waits(ks::WaitKind::physics_step, "step"));
    start_routine(Waits(ks::WaitKind::seconds, "secs"));
    start_routine(Waits(ks::WaitKind::condition, "cond"));
  }
  void update() override { log->add("update"); }
  void late_update() override { log->add("late_update"); }
  void fixed_update() override { log->add("fixed_update"); }

 private:
  // The name is taken by value because a coroutine keeps such parameters in its own frame; a
  // reference to the temporary made from the literal would dangle after the first wait. The loop
  // has no exit, so ending the routine is left to the engine. Zero seconds and an always-true
  // condition are due at the first check they get.
  ks::Routine Waits(ks::WaitKind kind, std::string name) {
    for (;;) {
      log->add(name + ".step");
      // clang-format off
      switch (kind) {
        case ks::WaitKind::end_of_frame: co_await ks::wait_end_of_frame(); break;
        case ks::WaitKind::physics_step: co_await ks::wait_physics_step(); break;
        case ks::WaitKind::seconds: co_await ks::wait_seconds(0); break;
        default: co_await ks::wait_until([] { return true; }); break;
      }
      // clang-format on
    }
  }
};

// Whole call lists are compared, so an extra, missing or misplaced call fails the test, not just a
// wrong order.
TEST(FrameOrder, OneFrameWithTwoPhysicsStepsRunsEveryPhaseInOrder) {
  CallLog log;  // outlives the engine, whose end still calls the probes
  ks::Engine engine;
  engine.add_backend(std::make_unique<RecordingBackend>(log));
  // The type is not registered with this engine, yet its overrides are called; registered types
  // have their own test below.
  auto& probe = engine.scene().create_object("probe").add<WaitProbe>();
  probe.log = &log;

  engine.run_frame(0.04f);  // two physics steps of 0.02 s
  // clang-format off
  const std::vector<std::string> expected = {
      "input",
      "start",                 // start calls; the routines' first steps run inside start()
      "eof.step", "step.step", "secs.step", "cond.step",
      "fixed_update", "simulate", "contacts", "step.step",  // physics step 1
      "fixed_update", "simulate", "contacts", "step.step",  // physics step 2
      "update",
      // no timed or conditional waits: those begun in this frame wait for the next
      "late_update",
      "render",
      "eof.step"};  // end of frame
  // clang-format on
  EXPECT_EQ(log.calls, expected);

  log.calls.clear();
  engine.run_frame(0.01f);  // not enough for a physics step
  // There is no "start", which runs once, and no "step.step", since that routine waits for a
  // physics step. The timed and conditional waits begun in frame 1 resume here, between update and
  // late_update.
  const std::vector<std::string> second = {"input",       "update", "secs.step", "cond.step",
                                           "late_update", "render", "eof.step"};  // once each
  EXPECT_EQ(log.calls, second);
  EXPECT_EQ(engine.frame_count(), 2u);
}

// Components of registered types are called only in the phases their type overrides, an
// override inherited from a base class included, and still in creation order.
class Noter : public ks::Component {
 public:
  CallLog* log = nullptr;
  // The object's name goes into the entry so that one shared log shows which object was called,
  // and in what order.
  void update() override { log->add(object().name() + ".update"); }
};
class NoterHeir : public Noter {};
class LateNoter : public ks::Component {
 public:
  CallLog* log = nullptr;
  void late_update() override { log->add(object().name() + ".late_update"); }
};

// Each phase goes through all objects before the next phase begins: a and c are updated in
// creation order, and b, though created between them, comes last because it only has late_update.
// NoterHeir overrides nothing itself, so "a.update" shows that the inherited override is found.
TEST(FrameOrder, RegisteredTypesGetTheCallsTheyOverrideOrInherit) {
  CallLog log;
  ks::Engine engine;
  engine.register_component<Noter>("Noter");
  engine.register_component<NoterHeir>("NoterHeir");
  engine.register_component<LateNoter>("LateNoter");
  engine.scene().create_object("a").add<NoterHeir>().log = &log;
  engine.scene().create_object("b").add<LateNoter>().log = &log;
  engine.scene().create_object("c").add<Noter>().log = &log;
  // A plain component overrides no phase and must add nothing to the log.
  engine.scene().create_object("d").add<ks::Component>();
  engine.run_frame(0.02f);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"a.update", "c.update", "b.late_update"}));
}

TEST(FrameOrder, LongFrameIsCappedAndPhysicsStepsFollowGameTime) {
  CallLog log;  // outlives the engine, whose end still calls the probes
  ks::Engine engine;
  engine.add_backend(std::make_unique<RecordingBackend>(log));
  engine.run_frame(1.0f);  // would be 50 steps
  // At 0.02 s a step, 1 s would need 50 steps; the engine stops at its cap.
  EXPECT_EQ(log.with_prefix("simulate").size(),
            static_cast<std::size_t>(ks::Engine::max_physics_steps_per_frame));
  log.calls.clear();
  // This frame pays for exactly one step. Had the time beyond the cap been carried over, more than
  // one would run here.
  engine.run_frame(0.02f);  // the dropped remainder does not come back
  EXPECT_EQ(log.with_prefix("simulate").size(), 1u);

  log.calls.clear();
  // With a scale of 0 the frame still runs but game time does not advance, so 0.5 s of real time
  // gives no physics step and a delta of 0.
  engine.set_time_scale(0);
  engine.run_frame(0.5f);
  EXPECT_TRUE(log.with_prefix("simulate").empty());
  EXPECT_EQ(engine.delta_time(), 0.0f);
}

TEST(Lifecycle, AwakeAndEnableAtCreationStartBeforeFirstUpdate) {
  CallLog log;  // outlives the engine, whose end still calls the probes
  ks::Engine engine;
  test::register_probe(engine);
  auto& o = engine.scene().create_object("a");
  Probe& p = o.add<Probe>();  // awake/on_enable run before log is set
  p.log = &log;
  // Two frames, to show that start comes once, before the first update, and is not repeated in the
  // second frame.
  engine.run_frame(0.005f);
  engine.run_frame(0.005f);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"p.start", "p.update", "p.late_update", "p.update",
                                                 "p.late_update"}));

  log.calls.clear();
  // The inactive frame logs no phase call, but its time still counts towards physics: four frames
  // of 0.005 s make 0.02 s, so the only fixed_update falls in the last one. Reactivation gives
  // on_enable without a second awake or start.
  o.set_active(false);
  engine.run_frame(0.005f);
  o.set_active(true);
  engine.run_frame(0.005f);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"p.on_disable", "p.on_enable", "p.fixed_update",
                                                 "p.update", "p.late_update"}));
}

TEST(Lifecycle, ComponentOnInactiveObjectWakesWhenActivated) {
  CallLog log;  // outlives the engine, whose end still calls the probes
  ks::Engine engine;
  test::register_probe(engine);
  auto& parent = engine.scene().create_object("parent");
  auto& child = engine.scene().create_object("child", &parent);
  // Only the parent is switched off, but the child counts as inactive through it, so a component
  // added now is not woken yet.
  parent.set_active(false);
  Probe& p = child.add<Probe>();
  // Set before awake has run, unlike in the test above, so awake and on_enable show up in the log
  // once the parent is activated. Two frames of 0.005 s are too short for a physics step, hence no
  // fixed_update.
  p.log = &log;
  engine.run_frame(0.005f);
  EXPECT_TRUE(log.calls.empty());
  EXPECT_FALSE(child.active_in_hierarchy());
  parent.set_active(true);
  engine.run_frame(0.005f);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"p.awake", "p.on_enable", "p.start", "p.update",
                                                 "p.late_update"}));
}

// Notes each call it gets after creation, with the frame number.
class FirstCalls : public ks::Component {
 public:
  std::vector<std::string> calls;
  void start() override { note("start"); }
  void fixed_update() override { note("fixed_update"); }
  void update() override { note("update"); }
  void late_update() override { note("late_update"); }

 private:
  // The entry joins the phase and the frame number, such as "update@2". The count is already 1
  // during the first frame.
  void note(const char* what) {
    calls.push_back(std::string(what) + "@" + std::to_string(engine().frame_count()));
  }
};

// Adds a FirstCalls component in one phase of the frame (or in a routine resumed there).
class Spawner : public ks::Component {
 public:
  // A case sets either phase or entry and leaves the other at its empty value, so just one path
  // leads to spawn().
  std::string phase;
  ks::WaitKind entry = ks::WaitKind::none;
  FirstCalls* made = nullptr;
  std::uint64_t made_in = 0;

  void start() override {
    if (phase == "start") spawn();
    if (entry != ks::WaitKind::none) start_routine(Enter());
  }
  void fixed_update() override { spawn_in("fixed_update"); }
  void update() override { spawn_in("update"); }
  void late_update() override { spawn_in("late_update"); }

 private:
  void spawn_in(const char* p) {
    // The null check keeps later frames from adding a second component, which would overwrite made
    // and made_in.
    if (phase == p && made == nullptr) spawn();
  }
  void spawn() {
    made = &scene().create_object("made").add<FirstCalls>();
    made_in = engine().frame_count();
  }
  // Defined further down, after wait_of(), which it calls.
  ks::Routine Enter();
};

// Only a component added from another's start() is still caught by the running start phase. One
// added later in the frame gets nothing until the next frame, and then all its calls in the usual
// order, never an update before its start.
TEST(Lifecycle, AComponentAddedDuringAPhaseStartsInTheNextStartPhase) {
  using K = ks::WaitKind;
  struct Case {
    const char* phase;
    K entry;
    bool same_frame;  // started in the frame it was added in
  } cases[] = {
      {"start", K::none, true},        {"fixed_update", K::none, false},
      {"", K::physics_step, false},    {"update", K::none, false},
      {"", K::seconds, false},         {"", K::condition, false},
      {"late_update", K::none, false}, {"", K::end_of_frame, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.phase) + " entry " + std::to_string(static_cast<int>(c.entry)));
    ks::Engine engine;
    auto& s = engine.scene().create_object("s").add<Spawner>();
    s.phase = c.phase;
    s.entry = c.entry;
    // Four frames are enough for the slowest cases: a timed or conditional wait begins in frame 1
    // and resumes in frame 2, and the component added there starts in frame 3.
    for (int i = 0; i < 4; ++i) engine.run_frame(0.02f);  // one physics step per frame
    ASSERT_NE(s.made, nullptr);
    // With the timed wait made_in is 2, so the four calls are expected as "start@3" to
    // "late_update@3".
    const std::string f = std::to_string(s.made_in + (c.same_frame ? 0 : 1));
    // Stops the test here if there are fewer entries, as begin() + 4 would then run past the end.
    ASSERT_GE(s.made->calls.size(), 4u);
    const std::vector<std::string> first(s.made->calls.begin(), s.made->calls.begin() + 4);
    EXPECT_EQ(first, (std::vector<std::string>{"start@" + f, "fixed_update@" + f, "update@" + f,
                                               "late_update@" + f}));
  }
}

// ---- routines ----

class RoutineHost : public ks::Component {
 public:
  std::vector<std::string> steps;
  bool condition = false;
  // The wait is a plain function pointer, so it fits the waits that take no arguments. With n = 3,
  // "step0" comes at once, "step1" and "step2" after the first and second resume, and "done" after
  // the third. With n = 0 it is done without waiting.
  ks::Routine Counting(ks::WaitAwaiter (*wait)(), int n) {
    for (int i = 0; i < n; ++i) {
      steps.push_back("step" + std::to_string(i));
      co_await wait();
    }
    steps.push_back("done");
  }
  // The tests read the state from the size of steps: 1 while waiting, 2 once resumed.
  ks::Routine Seconds(double s) {
    steps.push_back("before");
    co_await ks::wait_seconds(s);
    steps.push_back("after@" + std::to_string(engine().frame_count()));
  }
  ks::Routine Until() {
    // The lambda reads the member at each check, so a test can change the condition while the
    // routine waits. It captures this, so the host must live as long as the wait.
    co_await ks::wait_until([this] { return condition; });
    steps.push_back("condition@" + std::to_string(engine().frame_count()));
  }
};

TEST(Routines, FirstStepRunsInsideTheCaller) {
  ks::Engine engine;
  auto& host = engine.scene().create_object("h").add<RoutineHost>();
  auto r = host.start_routine(host.Counting(ks::wait_end_of_frame, 3));
  EXPECT_EQ(host.steps, std::vector<std::string>{"step0"});
  EXPECT_TRUE(r.running());
  engine.run_frame(0.016f);
  EXPECT_EQ(host.steps.size(), 2u);
  engine.run_frame(0.016f);
  engine.run_frame(0.016f);
  EXPECT_EQ(host.steps.back(), "done");
  EXPECT_FALSE(r.running());
}

TEST(Routines, PhysicsStepWaitsResumeOncePerStep) {
  ks::Engine engine;
  auto& host = engine.scene().create_object("h").add<RoutineHost>();
  host.start_routine(host.Counting(ks::wait_physics_step, 10));
  engine.run_frame(0.01f);  // no step
  EXPECT_EQ(host.steps.size(), 1u);
  // Three steps only come out if the 0.01 s left from the frame before is kept; 0.05 s alone would
  // give two. The entries are then "step0" plus one for each step.
  engine.run_frame(0.05f);  // 0.06 s in all: three steps
  EXPECT_EQ(host.steps.size(), 4u);
}

struct SecondsCase {
  float time_scale;
  double wait;
  float dt;
  int frames;
  bool resumed;
};

// The totals of 0.4 s and 0.6 s lie well off the 0.5 s wait, so rounding in the sum of 0.1f steps
// cannot decide the result.
TEST(Routines, SecondsFollowGameTimeAndTheTimeScale) {
  const SecondsCase cases[] = {
      {1.0f, 0.5, 0.1f, 4, false},    // 0.4 s of game time
      {1.0f, 0.5, 0.1f, 6, true},     // 0.6 s
      {0.0f, 0.5, 0.1f, 100, false},  // paused: game time stands still
      {1.0f, 0.0, 0.1f, 1, true},     // zero seconds: the next frame
  };
  for (const SecondsCase& c : cases) {
    ks::Engine engine;
    engine.set_time_scale(c.time_scale);
    auto& host = engine.scene().create_object("h").add<RoutineHost>();
    host.start_routine(host.Seconds(c.wait));
    for (int i = 0; i < c.frames; ++i) engine.run_frame(c.dt);
    EXPECT_EQ(host.steps.size() == 2, c.resumed)
        << "scale " << c.time_scale << " wait " << c.wait << " frames " << c.frames;
  }
}

TEST(Routines, PausedRoutineGoesOnWhenTimeRunsAgain) {
  ks::Engine engine;
  auto& host = engine.scene().create_object("h").add<RoutineHost>();
  host.start_routine(host.Seconds(0.25));
  engine.set_time_scale(0);
  // Frames are still counted while paused, which is why the routine resumes with a number above
  // 30.
  for (int i = 0; i < 30; ++i) engine.run_frame(0.1f);
  EXPECT_EQ(host.steps.size(), 1u);
  engine.set_time_scale(1);
  // The running frames bring game time to 0.1, 0.2 and 0.3 s. The 0.25 s wait is over in the
  // third, which is frame 30 + 3 = 33.
  engine.run_frame(0.1f);
  engine.run_frame(0.1f);
  engine.run_frame(0.1f);
  ASSERT_EQ(host.steps.size(), 2u);
  EXPECT_EQ(host.steps[1], "after@33");
}

TEST(Routines, ConditionIsCheckedOncePerFrameFromTheNextFrame) {
  ks::Engine engine;
  auto& host = engine.scene().create_object("h").add<RoutineHost>();
  host.condition = true;  // already true: still waits for the frame's check
  host.start_routine(host.Until());
  EXPECT_TRUE(host.steps.empty());
  engine.run_frame(0.016f);
  EXPECT_EQ(host.steps, std::vector<std::string>{"condition@1"});

  host.steps.clear();
  host.condition = false;
  host.start_routine(host.Until());
  // Frames 2 and 3 check a false condition and leave the routine waiting; frame 4 is the first to
  // find it true.
  engine.run_frame(0.016f);
  engine.run_frame(0.016f);
  EXPECT_TRUE(host.steps.empty());
  host.condition = true;
  engine.run_frame(0.016f);
  EXPECT_EQ(host.steps, std::vector<std::string>{"condition@4"});
}

// Turns a kind into a wait, so that the cases can be plain tables. Kind none would fall to the
// default and become a condition wait, so callers test for it first.
ks::WaitAwaiter wait_of(ks::WaitKind kind) {
  switch (kind) {
    case ks::WaitKind::end_of_frame:
      return ks::wait_end_of_frame();
    case ks::WaitKind::physics_step:
      return ks::wait_physics_step();
    case ks::WaitKind::seconds:
      return ks::wait_seconds(0);
    default:
      return ks::wait_until([] { return true; });
  }
}

ks::Routine Spawner::Enter() {
  co_await wait_of(entry);
  spawn();
}

// Begins a zero-second or already-true condition wait in one phase of the frame and notes
// the frame in which it began and the one in which it resumed.
class PhaseWaiter : public ks::Component {
 public:
  std::string phase;                          // start, fixed_update, update, late_update
  ks::WaitKind entry = ks::WaitKind::none;    // or: first this wait, then the measured one
  ks::WaitKind kind = ks::WaitKind::seconds;  // seconds or condition
  // Frame numbers start at 1, so 0 in began means that no wait has begun yet.
  std::uint64_t began = 0, resumed = 0;
  int resumes = 0;

  void start() override {
    if (phase == "start") start_routine(Measure());
    if (entry != ks::WaitKind::none) start_routine(Enter());
  }
  void fixed_update() override { begin_in("fixed_update"); }
  void update() override { begin_in("update"); }
  void late_update() override { begin_in("late_update"); }

 private:
  void begin_in(const char* p) {
    // Measure() sets began before its first wait, thus before start_routine() returns, so later
    // calls of the same phase start no second routine.
    if (phase == p && began == 0) start_routine(Measure());
  }
  ks::Routine Measure() {
    began = engine().frame_count();
    co_await wait_of(kind);
    resumed = engine().frame_count();
    ++resumes;
  }
  ks::Routine Enter() {
    co_await wait_of(entry);
    // Noted only after the entry wait, so began is the frame in which the measured wait starts,
    // inside the phase that resumed the routine.
    began = engine().frame_count();
    co_await wait_of(kind);
    resumed = engine().frame_count();
    ++resumes;
  }
};

// Each entry point is tried with both kinds of wait. With a timed entry wait, for example, the
// routine starts in frame 1, begins the measured wait in frame 2 and must resume in frame 3, not
// later in the same wait phase.
TEST(Routines, TimedAndConditionWaitsNeverResumeInTheFrameTheyBeganIn) {
  using K = ks::WaitKind;
  struct Case {
    const char* phase;
    K entry;
  } cases[] = {
      {"start", K::none},       {"fixed_update", K::none},
      {"", K::physics_step},                       // a routine resumed by the physics step
      {"update", K::none},      {"", K::seconds},  // resumed in the wait phase by a timed wait
      {"", K::condition},                          // resumed in the wait phase by a condition
      {"late_update", K::none}, {"", K::end_of_frame},
  };
  for (const Case& c : cases)
    for (const K kind : {K::seconds, K::condition}) {
      SCOPED_TRACE(std::string(c.phase) + " entry " + std::to_string(static_cast<int>(c.entry)) +
                   (kind == K::seconds ? " seconds" : " condition"));
      ks::Engine engine;
      auto& w = engine.scene().create_object("w").add<PhaseWaiter>();
      w.phase = c.phase;
      w.entry = c.entry;
      w.kind = kind;
      for (int i = 0; i < 6; ++i) engine.run_frame(0.02f);  // one physics step per frame
      ASSERT_GT(w.began, 0u);
      EXPECT_EQ(w.resumed, w.began + 1);
      EXPECT_EQ(w.resumes, 1);
    }
}

TEST(Routines, SeveralRoutinesInterleaveInStartOrder) {
  ks::Engine engine;
  auto& host = engine.scene().create_object("h").add<RoutineHost>();
  auto& other = engine.scene().create_object("o").add<RoutineHost>();
  host.start_routine(host.Counting(ks::wait_end_of_frame, 2));
  other.start_routine(other.Counting(ks::wait_end_of_frame, 2));
  engine.run_frame(0.016f);
  // Both routines now stand at their second wait; "done" would take one more frame.
  EXPECT_EQ(host.steps, (std::vector<std::string>{"step0", "step1"}));
  EXPECT_EQ(other.steps, (std::vector<std::string>{"step0", "step1"}));
}

TEST(Routines, KeepRunningWhileTheirComponentIsOnlyDisabled) {
  ks::Engine engine;
  auto& a = engine.scene().create_object("a");
  auto& host = a.add<RoutineHost>();
  engine.run_frame(0.016f);
  auto r = host.start_routine(host.Counting(ks::wait_end_of_frame, 100));
  // Disabling the component is not the same as deactivating its object: the routine goes on, with
  // "step1" and "step2" in the two disabled frames. Deactivating would end it, as the next test
  // shows.
  host.set_enabled(false);
  engine.run_frame(0.016f);
  engine.run_frame(0.016f);
  EXPECT_TRUE(r.running());
  EXPECT_EQ(host.steps, (std::vector<std::string>{"step0", "step1", "step2"}));
  host.set_enabled(true);
  engine.run_frame(0.016f);
  EXPECT_EQ(host.steps.back(), "step3");
}

TEST(Routines, EndWithTheirObjectWhenDeactivatedOrDestroyed) {
  ks::Engine engine;
  auto& a = engine.scene().create_object("a");
  auto& host = a.add<RoutineHost>();
  auto r = host.start_routine(host.Counting(ks::wait_end_of_frame, 100));
  // The routine ends inside this call, with no frame needed, and reactivating the object does not
  // bring it back: steps stays at "step0".
  a.set_active(false);
  EXPECT_FALSE(r.running());
  engine.run_frame(0.016f);
  a.set_active(true);
  engine.run_frame(0.016f);
  EXPECT_EQ(host.steps.size(), 1u);  // not resumed after reactivation

  auto r2 = host.start_routine(host.Counting(ks::wait_end_of_frame, 100));
  EXPECT_TRUE(r2.running());
  engine.scene().destroy_now(a);
  EXPECT_FALSE(r2.running());
  EXPECT_EQ(engine.scheduler().count(), 0u);

  // Starting a routine on an inactive object does nothing.
  auto& b = engine.scene().create_object("b");
  auto& hb = b.add<RoutineHost>();
  b.set_active(false);
  // Calling Counting() only creates the coroutine; its body first runs in start_routine(). As that
  // refuses here, not even "step0" is noted.
  EXPECT_FALSE(hb.start_routine(hb.Counting(ks::wait_end_of_frame, 1)).running());
  EXPECT_TRUE(hb.steps.empty());
}

// A routine that destroys its own object at once and keeps running to its next wait.
class SelfDestroyer : public ks::Component {
 public:
  int after = 0;
  ks::Routine Go() {
    co_await ks::wait_end_of_frame();
    scene().destroy_now(object());
    ++after;  // still safe: the memory lives until the end of the frame
    co_await ks::wait_end_of_frame();
    ++after;  // never reached
  }
};

TEST(Routines, RoutineThatDestroysItsOwnObjectEndsCleanly) {
  ks::Engine engine;
  auto& o = engine.scene().create_object("o");
  // A checked reference, since o itself must not be used once the object is destroyed.
  ks::ObjRef ref = o;
  auto& c = o.add<SelfDestroyer>();
  auto r = c.start_routine(c.Go());
  // The routine resumes at the end of this frame, destroys its object and runs on to its second
  // wait, where it ends. The next frame must find nothing left to resume.
  engine.run_frame(0.016f);
  EXPECT_FALSE(ref);
  EXPECT_FALSE(r.running());
  engine.run_frame(0.016f);
  EXPECT_EQ(engine.scheduler().count(), 0u);
}

class Thrower : public ks::Component {
 public:
  void update() override { throw std::runtime_error("boom"); }
};

TEST(Errors, ExceptionsInComponentsAreLoggedAndRethrown) {
  ks::Engine engine;
  engine.log().echo = false;
  engine.scene().create_object("t").add<Thrower>();
  EXPECT_THROW(engine.run_frame(0.016f), std::runtime_error);
  // Calling back() on an empty list is undefined, so the test stops here if nothing was logged.
  ASSERT_FALSE(engine.log().lines().empty());
  EXPECT_NE(engine.log().lines().back().text.find("boom"), std::string::npos);
}

}  // namespace

namespace {
struct Listed : ks::Component {
  int count = 0;
  float speed = 0;
  std::string label;
  bool busy = false;
  // Left out of the registered lists below; the test reads it directly to see that poke() ran.
  int calls = 0;
  void poke() { ++calls; }
  void add(int n) { count += n; }
};
}  // namespace

// Settings and states end up in one list, told apart by role and in the order they were
// registered; methods have a list of their own.
TEST(Registration, FieldListsRegisterEachMemberUnderItsOwnNameInOrder) {
  ks::Engine engine;
  engine.register_component<Listed>("Listed")
      .settings(KS_FIELDS(Listed, count, speed, label))
      .states(KS_FIELDS(Listed, busy))
      .methods(KS_FIELDS(Listed, poke, add));
  const ks::TypeInfo* t = engine.type("Listed");
  ASSERT_NE(t, nullptr);
  std::vector<std::pair<std::string, ks::FieldRole>> fields;
  for (const auto& f : t->fields) fields.emplace_back(f.name, f.role);
  EXPECT_EQ(fields,
            (std::vector<std::pair<std::string, ks::FieldRole>>{{"count", ks::FieldRole::setting},
                                                                {"speed", ks::FieldRole::setting},
                                                                {"label", ks::FieldRole::setting},
                                                                {"busy", ks::FieldRole::state}}));
  ASSERT_EQ(t->methods.size(), 2u);
  EXPECT_EQ(t->methods[0].name, "poke");
  EXPECT_EQ(t->methods[1].name, "add");
  EXPECT_EQ(t->methods[1].arg_types, std::vector<std::string>{"int"});

  auto& c = engine.scene().create_object("o").add<Listed>();
  // Arguments arrive as a JSON list and are converted to the parameter types: 3 becomes the int
  // that add() puts on a count of 0.
  t->methods[1].call(c, {ks::Json(3)});
  t->methods[0].call(c, {});
  EXPECT_EQ(c.count, 3);
  EXPECT_EQ(c.calls, 1);
  c.label = "x";
  // Index 2 is label, the third setting. It was changed on the object directly, so dump() has to
  // read the live value.
  EXPECT_EQ(t->fields[2].dump(c), ks::Json("x"));
}
