// GiveUpDialog: the back key in the middle of a run first asks whether to give the run up,
// in a dialog of the game's own look ("放弃这一局？" with "放弃" and "继续"); the game stands
// still while it asks. Before the start button and once the run is over (the keys going
// back, the choosing phase) the back key leaves at once, as everywhere else.
#pragma once

#include <string>

#include "engine/engine.h"
#include "navigation/back_key.h"
#include "navigation/scenes.h"

namespace game {

class RunController;

class GiveUpDialog : public BackGuard {
 public:
  ks::ObjRef panel_obj;                   // the dialog; inactive until it asks
  std::string leave_scene = kTitleScene;  // where giving up goes

  void start() override;
  // A scene that ends while the dialog asks leaves the clock running for the next one.
  void on_destroy() override;
  bool hold_back() override;
  bool is_asking() const { return panel_obj && panel_obj->active_self(); }
  // Shows the dialog and stops the game's clock.
  void ask();
  // "放弃": the run is given up and the scene is left.
  void give_up();
  // "继续" (or the back key again): the dialog goes and the run goes on where it stood.
  void go_on();

 private:
  bool in_the_middle_of_a_run() const;
  ks::Ref<RunController> run_;
  float time_scale_before_ = 1;
  bool clock_stopped_ = false;
};

void register_give_up(ks::Engine& engine);

}  // namespace game
