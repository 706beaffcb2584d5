#include "effects/scale_tween.h"

#include <algorithm>

namespace game {

void ScaleTween::play(bool to_zero_size, bool destroy_object, bool remove_tween) {
  if (!object().active_self()) return;
  to_zero = to_zero_size;
  destroy_object_when_done = destroy_object;
  remove_when_done = remove_tween;
  if (!is_running) start_routine(tween());
}

ScaleTween& scale_tween_of(ks::GameObject& o) {
  if (auto* s = o.get<ScaleTween>()) return *s;
  return o.add<ScaleTween>();
}

void ScaleTween::start() {
  if (!grow_at_start) return;
  object().set_local_scale({0, 0, 0});
  start_routine(tween());
}

ks::Routine ScaleTween::tween() {
  is_running = true;
  // The flag says whether this routine runs, so it drops however the routine ends: also
  // when deactivating the object stops it half-way (a later play must start it again).
  struct Idle {
    bool& doing;
    ~Idle() { doing = false; }
  } idle{is_running};
  float t = 0;
  for (;;) {
    // Each step moves a growing fraction of the remaining way, so the last step (t = 1)
    // lands exactly on the target. Target and speed are read afresh every step.
    t = std::min(t + engine().delta_time() * speed, 1.0f);
    const ks::Vec3 target = to_zero ? ks::Vec3(0, 0, 0) : target_size;
    object().set_local_scale(ks::move_towards(object().local_scale(), target, t));
    co_await ks::wait_end_of_frame();
    if (t >= 1) break;
  }
  if (destroy_object_when_done)
    scene().destroy(object());
  else if (remove_when_done)
    scene().destroy(*this);
}

void PopAndVanish::start() {
  start_routine(pop_out());
}

ks::Routine PopAndVanish::pop_out() {
  float timer = 1;
  while (timer > 0) {
    const float f = ks::smooth_fraction(15, engine().delta_time());
    object().set_local_scale(ks::move_towards(object().local_scale(), ks::Vec3(1, 1, 1), f));
    timer -= engine().delta_time();
    co_await ks::wait_end_of_frame();
  }
  object().set_local_scale({1, 1, 1});
  start_routine(shrink_and_vanish());
}

ks::Routine PopAndVanish::shrink_and_vanish() {
  co_await ks::wait_seconds(2);
  float timer = 0.5f;
  while (timer > 0) {
    object().set_local_scale(ks::Vec3(2 * timer));
    timer -= engine().delta_time();
    co_await ks::wait_end_of_frame();
  }
  scene().destroy(object());
}

void register_effects(ks::Engine& engine) {
  engine.register_component<ScaleTween>("ScaleTween")
      .settings(KS_FIELDS(ScaleTween, remove_when_done, destroy_object_when_done, grow_at_start,
                          to_zero, target_size, speed))
      .states(KS_FIELDS(ScaleTween, is_running))
      .methods(KS_FIELDS(ScaleTween, play));
  engine.register_component<PopAndVanish>("PopAndVanish");
}

}  // namespace game
