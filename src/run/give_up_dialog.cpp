/*
 * Holds a player back from leaving a started, unfinished run by showing a panel over a stopped
 * clock. ask saves the time scale; give_up, go_on and, failing both, on_destroy put it back.
 * hold_back tells its caller whether it took the request.
 */
#include "run/give_up_dialog.h"

#include "run/run_controller.h"

namespace game {

void GiveUpDialog::start() {
  run_ = scene().find_component<RunController>();
  if (panel_obj) panel_obj->set_active(false);
}

void GiveUpDialog::on_destroy() {
  if (clock_stopped_) engine().set_time_scale(time_scale_before_);
  clock_stopped_ = false;
}

bool GiveUpDialog::in_the_middle_of_a_run() const {
  return run_ && run_->state().started && !run_->run_is_over();
}

bool GiveUpDialog::hold_back() {
  // A second request while the panel is up counts as going on with the run.
  if (is_asking()) {
    go_on();
    return true;
  }
  if (!in_the_middle_of_a_run() || !panel_obj) return false;
  ask();
  return true;
}

void GiveUpDialog::ask() {
  if (!panel_obj || is_asking()) return;
  time_scale_before_ = engine().time_scale();
  engine().set_time_scale(0);
  clock_stopped_ = true;
  panel_obj->set_active(true);
}

void GiveUpDialog::give_up() {
  if (!is_asking()) return;
  // Restored before the load, so that the next scene does not start with a stopped clock.
  engine().set_time_scale(time_scale_before_);
  clock_stopped_ = false;
  engine().load_scene(leave_scene);
}

void GiveUpDialog::go_on() {
  if (!is_asking()) return;
  engine().set_time_scale(time_scale_before_);
  clock_stopped_ = false;
  panel_obj->set_active(false);
}

void register_give_up(ks::Engine& engine) {
  engine.register_component<GiveUpDialog>("GiveUpDialog")
      .settings(KS_FIELDS(GiveUpDialog, panel_obj, leave_scene))
      .methods(KS_FIELDS(GiveUpDialog, give_up, go_on));
}

}  // namespace game
