#include "engine/input.h"

#include <algorithm>
#include <utility>

namespace ks {

bool Input::finger_is_down(int id) const {
  auto down = [&](const Finger& f) { return f.id == id && !f.up; };
  return std::any_of(deferred_.begin(), deferred_.end(), down) ||
         std::any_of(fingers_.begin(), fingers_.end(), down);
}

void Input::finger_down(int id, Vec2 p) {
  auto it = std::find_if(fingers_.begin(), fingers_.end(), [&](auto& f) { return f.id == id; });
  pointer_ = p;
  if (it != fingers_.end() && !it->up) {
    finger_move(id, p);  // a repeated down for a finger already down is a move
    return;
  }
  if (on_event) on_event("began", id, p);
  if (it != fingers_.end()) {
    // The finger lifted and goes down again before its end was reported: the new touch
    // waits for the next frame, so the end is not lost.
    deferred_.erase(std::remove_if(deferred_.begin(), deferred_.end(),
                                   [&](const Finger& f) { return f.id == id; }),
                    deferred_.end());
    deferred_.push_back({id, p, p, true, false, false, false, false});
    return;
  }
  fingers_.push_back({id, p, p, true, false, false, false, false});
}

void Input::finger_move(int id, Vec2 p) {
  if (on_event && finger_is_down(id)) on_event("moved", id, p);
  for (auto& f : deferred_)
    if (f.id == id && !f.up) f.position = p;
  for (auto& f : fingers_)
    if (f.id == id && !f.up) {
      f.moved = f.moved || p != f.position;
      f.position = p;
      pointer_ = p;
    }
}

void Input::finger_up(int id, Vec2 p, bool cancelled) {
  if (on_event && finger_is_down(id)) on_event(cancelled ? "cancelled" : "ended", id, p);
  for (auto& f : deferred_)
    if (f.id == id && !f.up) {
      f.position = p;
      f.up = true;
      f.cancelled = cancelled;
      pointer_ = p;
      return;
    }
  for (auto& f : fingers_)
    if (f.id == id && !f.up) {
      f.moved = f.moved || p != f.position;
      f.position = p;
      f.up = true;
      f.cancelled = cancelled;
      pointer_ = p;
    }
}

void Input::press_back() {
  back_pending_ = true;
  if (on_event) on_event("back", -1, Vec2(0, 0));
}

void Input::poll_input(Engine& engine) {
  // Touches that ended last frame are gone now.
  fingers_.erase(std::remove_if(fingers_.begin(), fingers_.end(),
                                [](const Finger& f) { return f.reported_up; }),
                 fingers_.end());
  // Touches that waited for their finger's previous end to be reported begin now.
  for (auto it = deferred_.begin(); it != deferred_.end();) {
    const int id = it->id;
    if (std::none_of(fingers_.begin(), fingers_.end(),
                     [&](const Finger& f) { return f.id == id; })) {
      fingers_.push_back(*it);
      it = deferred_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& s : sources_) s->pump(engine, *this);
  key_presses_.swap(pending_keys_);
  pending_keys_.clear();
  back_ = std::exchange(back_pending_, false);
  typed_.swap(pending_typed_);
  pending_typed_.clear();
  all_touches_.clear();
  touches_.clear();
  for (auto& f : fingers_) {
    if (f.reported_up) continue;
    Touch t;
    t.finger_id = f.id;
    t.position = f.position;
    t.delta_position = f.down_this_frame ? Vec2(0, 0) : f.position - f.last_position;
    if (f.down_this_frame)
      t.phase = TouchPhase::began;
    else if (f.up)
      t.phase = f.cancelled ? TouchPhase::cancelled : TouchPhase::ended;
    else
      t.phase = f.moved ? TouchPhase::moved : TouchPhase::stationary;
    all_touches_.push_back(t);
    if (!f.taken) touches_.push_back(t);
    // A finger that went down and up within one frame reports began now, ended next frame.
    if (f.up && !f.down_this_frame) f.reported_up = true;
    f.down_this_frame = false;
    f.moved = false;
    f.last_position = f.position;
  }
}

void Input::take(int finger_id) {
  for (auto& f : fingers_)
    if (f.id == finger_id && !f.taken) {
      f.taken = true;
      const auto t = std::find_if(touches_.begin(), touches_.end(),
                                  [&](const Touch& x) { return x.finger_id == finger_id; });
      if (t == touches_.end()) return;
      if (t->phase == TouchPhase::began)
        touches_.erase(t);  // never seen by the game: it stays unseen
      else
        t->phase = TouchPhase::cancelled;  // the game's last word of this touch
      return;
    }
}

bool Input::taken(int finger_id) const {
  return std::any_of(fingers_.begin(), fingers_.end(),
                     [&](const Finger& f) { return f.id == finger_id && f.taken; });
}

}  // namespace ks
