#include "effects/scal_action.h"

#include <algorithm>

namespace game {

void Scal_Action::Do_Scal(bool scal_zero, bool des_obj, bool des_script) {
  if (!object().active_self()) return;
  is_scal_zero = scal_zero;
  des_obj_when_finished = des_obj;
  des_script_when_finished = des_script;
  if (!is_doing_scal) start_routine(Scal());
}

void Scal_Action::start() {
  if (!scal_big_when_start) return;
  object().set_local_scale({0, 0, 0});
  start_routine(Scal());
}

ks::Routine Scal_Action::Scal() {
  is_doing_scal = true;
  // The flag says whether this routine runs, so it drops however the routine ends: also
  // when deactivating the object stops it half-way (a later Do_Scal must start it again).
  struct Idle {
    bool& doing;
    ~Idle() { doing = false; }
  } idle{is_doing_scal};
  float t = 0;
  for (;;) {
    // Each step moves a growing fraction of the remaining way, so the last step (t = 1)
    // lands exactly on the target. Target and speed are read afresh every step.
    t = std::min(t + engine().delta_time() * action_speed, 1.0f);
    const ks::Vec3 target = is_scal_zero ? ks::Vec3(0, 0, 0) : aim_size;
    object().set_local_scale(ks::move_towards(object().local_scale(), target, t));
    co_await ks::wait_end_of_frame();
    if (t >= 1) break;
  }
  if (des_obj_when_finished)
    scene().destroy(object());
  else if (des_script_when_finished)
    scene().destroy(*this);
}

void Zao_Lian_Ctrl::start() {
  start_routine(Pop_Out());
}

ks::Routine Zao_Lian_Ctrl::Pop_Out() {
  float timer = 1;
  while (timer > 0) {
    const float f = ks::smooth_fraction(15, engine().delta_time());
    object().set_local_scale(ks::move_towards(object().local_scale(), ks::Vec3(1, 1, 1), f));
    timer -= engine().delta_time();
    co_await ks::wait_end_of_frame();
  }
  object().set_local_scale({1, 1, 1});
  start_routine(Shrink_Die());
}

ks::Routine Zao_Lian_Ctrl::Shrink_Die() {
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
  engine.register_component<Scal_Action>("Scal_Action")
      .settings(KS_FIELDS(Scal_Action, des_script_when_finished, des_obj_when_finished,
                          scal_big_when_start, is_scal_zero, aim_size, action_speed))
      .states(KS_FIELDS(Scal_Action, is_doing_scal))
      .methods(KS_FIELDS(Scal_Action, Do_Scal));
  engine.register_component<Zao_Lian_Ctrl>("Zao_Lian_Ctrl");
}

}  // namespace game
