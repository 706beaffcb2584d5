// RunView: the run controller as the other parts of the keyboard scene see it. They read
// the run's state through it and tell the run what happened through its events; none of
// them changes the run's state. Parts find it with `scene().find_component<RunView>()`.
#pragma once

#include <string>

#include "platform/engine.h"
#include "run/run_events.h"
#include "run/run_state.h"

namespace game {

class RunView : public ks::Component {
 public:
  virtual RunEvents& events() = 0;
  virtual const RunState& state() const = 0;
  virtual ks::ObjRef hero_cube_object() const = 0;
  // The mask panel covers the screen (the scene's opening and closing transitions).
  virtual bool mask_panel_shown() const = 0;

  bool is_cube_rolling() const { return state().is_cube_rolling; }
  bool keys_swarm() const { return state().keys_swarm; }
  int steps_left() const { return state().steps_left; }
  const std::string& keyboard_suffix() const { return state().keyboard_num_str; }
};

}  // namespace game
