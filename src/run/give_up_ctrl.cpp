/*
 * Asks before a run is left and stops the clock meanwhile. hold_back opens the question in
 * mid-run, or takes it back when it is already open, and returns false when it did neither. Both
 * answers restore the time scale saved by Ask.
 */
#include "run/give_up_ctrl.h"

#include "run/touch_ctrl.h"

namespace game {

void Give_Up_Ctrl::start() {
  m_Touch_Ctrl = scene().find_component<Touch_Ctrl>();
  if (panel_obj) panel_obj->set_active(false);
}

void Give_Up_Ctrl::on_destroy() {
  // The time scale belongs to the engine and would stay 0 after this component is gone.
  if (clock_stopped_) engine().set_time_scale(time_scale_before_);
  clock_stopped_ = false;
}

bool Give_Up_Ctrl::in_the_middle_of_a_run() const {
  return m_Touch_Ctrl && m_Touch_Ctrl->has_first_touch && !m_Touch_Ctrl->run_is_over();
}

bool Give_Up_Ctrl::hold_back() {
  if (is_asking()) {
    Go_On();
    return true;
  }
  if (!in_the_middle_of_a_run() || !panel_obj) return false;
  Ask();
  return true;
}

void Give_Up_Ctrl::Ask() {
  // Asking twice would save the stopped scale, 0, as the one to restore.
  if (!panel_obj || is_asking()) return;
  time_scale_before_ = engine().time_scale();
  engine().set_time_scale(0);
  clock_stopped_ = true;
  panel_obj->set_active(true);
}

void Give_Up_Ctrl::Give_Up() {
  if (!is_asking()) return;
  engine().set_time_scale(time_scale_before_);
  clock_stopped_ = false;
  engine().load_scene(leave_scene);
}

void Give_Up_Ctrl::Go_On() {
  if (!is_asking()) return;
  engine().set_time_scale(time_scale_before_);
  clock_stopped_ = false;
  panel_obj->set_active(false);
}

void register_give_up(ks::Engine& engine) {
  engine.register_component<Give_Up_Ctrl>("Give_Up_Ctrl")
      .setting("panel_obj", &Give_Up_Ctrl::panel_obj)
      .setting("leave_scene", &Give_Up_Ctrl::leave_scene)
      .method("Give_Up", &Give_Up_Ctrl::Give_Up)
      .method("Go_On", &Give_Up_Ctrl::Go_On);
}

}  // namespace game
