// Stepwise routines as C++20 coroutines.
//
//   ks::Routine Grow() {
//     while (t < 1) {
//       t += engine().delta_time();
//       co_await ks::wait_end_of_frame();
//     }
//   }
//   ...
//   start_routine(Grow());   // the first step runs here, inside this call
//
// A routine waits for one of: the end of the frame, the next physics step, a number of
// seconds of game time, or a condition (checked once per frame). The scheduler resumes each
// wait at its fixed point in the frame (docs/ARCHITECTURE.md). A wait for seconds or for a
// condition never resumes in the frame in which it began, whichever phase began it, so a
// routine that waits only for those advances at most once per frame. Routines belong to
// the component that started them and end with it.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "engine/coroutine.h"

namespace ks {

class Scheduler;
class Component;

enum class WaitKind : std::uint8_t { none, end_of_frame, physics_step, seconds, condition };

class Routine {
 public:
  struct promise_type {
    Scheduler* scheduler = nullptr;
    Component* owner = nullptr;
    std::uint64_t id = 0;
    WaitKind wait = WaitKind::none;
    double wake_time = 0;             // for seconds
    std::function<bool()> condition;  // for condition
    std::uint64_t wait_pass = 0;      // pass serial at which the wait was set
    std::uint64_t wait_frame = 0;     // frame in which the wait was set
    bool running = false;
    bool cancelled = false;
    std::exception_ptr error;

    Routine get_return_object() {
      return Routine(coro::coroutine_handle<promise_type>::from_promise(*this));
    }
    coro::suspend_always initial_suspend() noexcept { return {}; }
    coro::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }
  };
  using Handle = coro::coroutine_handle<promise_type>;

  Routine() = default;
  explicit Routine(Handle h) : h_(h) {}
  Routine(Routine&& o) noexcept : h_(o.h_) { o.h_ = {}; }
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.h_;
      o.h_ = {};
    }
    return *this;
  }
  ~Routine() { reset(); }
  Handle release() {
    Handle h = h_;
    h_ = {};
    return h;
  }

 private:
  void reset() {
    if (h_) h_.destroy();
    h_ = {};
  }
  Handle h_{};
};

// Awaitables. Each suspends the routine until the scheduler's matching resume point.
struct WaitAwaiter {
  WaitKind kind;
  double seconds = 0;
  std::function<bool()> condition;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h);
  void await_resume() const noexcept {}
};

inline WaitAwaiter wait_end_of_frame() {
  return {WaitKind::end_of_frame, 0, {}};
}
inline WaitAwaiter wait_physics_step() {
  return {WaitKind::physics_step, 0, {}};
}
// Resumes in the wait phase of the first later frame whose game time is at least
// now + seconds (so at least one frame later, even for 0). Game time stands still while the
// time scale is 0.
inline WaitAwaiter wait_seconds(double seconds) {
  return {WaitKind::seconds, seconds, {}};
}
// Resumes at the first check where pred() is true; checked once per frame in the wait
// phase, from the frame after the one in which the wait began.
inline WaitAwaiter wait_until(std::function<bool()> pred) {
  return {WaitKind::condition, 0, std::move(pred)};
}

// Handle to a started routine: tells whether it still runs.
class RoutineRef {
 public:
  RoutineRef() = default;
  RoutineRef(const Scheduler* s, std::uint64_t id) : scheduler_(s), id_(id) {}
  bool running() const;
  std::uint64_t id() const { return id_; }

 private:
  const Scheduler* scheduler_ = nullptr;
  std::uint64_t id_ = 0;
};

// Owns every running routine and resumes them at the frame's resume points.
class Scheduler {
 public:
  explicit Scheduler(std::function<void(const std::string&, std::exception_ptr)> on_error)
      : on_error_(std::move(on_error)) {}
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Takes the routine, runs its first step now and returns its handle.
  RoutineRef start(Routine r, Component* owner);
  void stop(std::uint64_t id);
  void stop_owned_by(const Component* owner);
  void stop_all();
  bool running(std::uint64_t id) const;
  std::size_t count() const;

  // A new frame begins: its number and its game time (for timed waits).
  void begin_frame(std::uint64_t frame, double now) {
    frame_ = frame;
    now_ = now;
  }
  // Resume points. `now` is the game time, for timed waits.
  void resume(WaitKind kind, double now);

  double game_time() const { return now_; }
  std::uint64_t frame() const { return frame_; }
  std::uint64_t pass() const { return pass_; }

 private:
  void run(Routine::Handle h);
  template <class Pred>
  void stop_where(Pred pred);
  void finish(std::size_t index);
  void compact();
  std::vector<Routine::Handle> routines_;
  std::uint64_t next_id_ = 1;
  std::uint64_t pass_ = 0;
  std::uint64_t frame_ = 0;
  double now_ = 0;
  int depth_ = 0;  // resume passes under way (compaction waits until none is)
  std::function<void(const std::string&, std::exception_ptr)> on_error_;
};

}  // namespace ks
