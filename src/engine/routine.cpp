#include "engine/routine.h"

#include <algorithm>

#include "engine/scene.h"

namespace ks {

void WaitAwaiter::await_suspend(Routine::Handle h) {
  auto& p = h.promise();
  p.wait = kind;
  p.wait_pass = p.scheduler->pass();
  p.wait_frame = p.scheduler->frame();
  p.condition = std::move(condition);
  if (kind == WaitKind::seconds) p.wake_time = p.scheduler->game_time() + seconds;
}

bool RoutineRef::running() const {
  return scheduler_ != nullptr && scheduler_->running(id_);
}

Scheduler::~Scheduler() {
  stop_all();
}

RoutineRef Scheduler::start(Routine r, Component* owner) {
  Routine::Handle h = r.release();
  if (!h) return {};
  auto& p = h.promise();
  p.scheduler = this;
  p.owner = owner;
  p.id = next_id_++;
  const std::uint64_t id = p.id;
  routines_.push_back(h);
  run(h);  // the first step runs inside the caller
  return RoutineRef(this, id);
}

void Scheduler::run(Routine::Handle h) {
  auto& p = h.promise();
  p.wait = WaitKind::none;
  p.running = true;
  h.resume();
  p.running = false;
  if (p.error) {
    std::exception_ptr e = p.error;
    p.error = nullptr;
    p.cancelled = true;
    std::string where = "routine";
    if (p.owner != nullptr) where += " of " + p.owner->type_name();
    // Mark it finished before reporting, as reporting may throw.
    auto it = std::find(routines_.begin(), routines_.end(), h);
    if (it != routines_.end()) finish(static_cast<std::size_t>(it - routines_.begin()));
    on_error_(where, e);
    return;
  }
  if (h.done() || p.cancelled) {
    auto it = std::find(routines_.begin(), routines_.end(), h);
    if (it != routines_.end()) finish(static_cast<std::size_t>(it - routines_.begin()));
  }
}

void Scheduler::finish(std::size_t index) {
  Routine::Handle h = routines_[index];
  routines_[index] = {};
  if (h) h.destroy();
  if (depth_ == 0) compact();
}

void Scheduler::compact() {
  routines_.erase(std::remove(routines_.begin(), routines_.end(), Routine::Handle{}),
                  routines_.end());
}

template <class Pred>
void Scheduler::stop_where(Pred pred) {
  // A routine that is running right now (it stopped itself, or destroyed its own object)
  // is only marked; it is destroyed when it next suspends.
  ++depth_;
  for (std::size_t i = 0; i < routines_.size(); ++i) {
    Routine::Handle h = routines_[i];
    if (!h || !pred(h.promise())) continue;
    if (h.promise().running)
      h.promise().cancelled = true;
    else
      finish(i);
  }
  --depth_;
  if (depth_ == 0) compact();
}

void Scheduler::stop(std::uint64_t id) {
  stop_where([id](const Routine::promise_type& p) { return p.id == id; });
}

void Scheduler::stop_owned_by(const Component* owner) {
  stop_where([owner](const Routine::promise_type& p) { return p.owner == owner; });
}

void Scheduler::stop_all() {
  stop_where([](const Routine::promise_type&) { return true; });
}

bool Scheduler::running(std::uint64_t id) const {
  for (Routine::Handle h : routines_)
    if (h && h.promise().id == id && !h.promise().cancelled) return true;
  return false;
}

std::size_t Scheduler::count() const {
  return static_cast<std::size_t>(std::count_if(
      routines_.begin(), routines_.end(), [](auto h) { return h && !h.promise().cancelled; }));
}

void Scheduler::resume(WaitKind kind, double now) {
  now_ = now;
  const std::uint64_t pass = ++pass_;
  ++depth_;
  // Routines started or re-suspended during this pass carry this pass's serial and wait
  // for the next one; the size is taken once so new routines are not visited.
  const std::size_t n = routines_.size();
  for (std::size_t i = 0; i < n && i < routines_.size(); ++i) {
    Routine::Handle h = routines_[i];
    if (!h) continue;
    auto& p = h.promise();
    if (p.cancelled || p.wait != kind || p.wait_pass >= pass) continue;
    // Waits for seconds and conditions begun in this frame (in any phase) wait for the next.
    const bool timed = kind == WaitKind::seconds || kind == WaitKind::condition;
    if (timed && p.wait_frame >= frame_) continue;
    if (kind == WaitKind::seconds && now < p.wake_time) continue;
    if (kind == WaitKind::condition) {
      bool ready = false;
      try {
        ready = !p.condition || p.condition();
      } catch (...) {
        p.error = std::current_exception();
      }
      if (p.error) {
        std::exception_ptr e = p.error;
        p.error = nullptr;
        finish(i);
        on_error_("routine condition", e);
        continue;
      }
      if (!ready) continue;
      p.condition = nullptr;
    }
    try {
      run(h);
    } catch (...) {
      --depth_;
      if (depth_ == 0) compact();
      throw;
    }
  }
  --depth_;
  if (depth_ == 0) compact();
}

}  // namespace ks
