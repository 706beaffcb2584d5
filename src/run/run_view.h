// RunView: the run controller as the other parts of the keyboard scene see it: the few
// things of the run's state they read, and the run's events, through which they tell the
// run what happened (and hear what it did); none of them changes the run's state. Parts find it
// with `scene().find_component<RunView>()`.
#pragma once

#include <string>

#include "engine/engine.h"
#include "run/run_events.h"

namespace game {

class RunView : public ks::Component {
 public:
  virtual RunEvents& events() = 0;
  virtual ks::ObjRef hero_cube_object() const = 0;
  // The current set's suffix, read from the store when the run began.
  virtual const std::string& keyboard_suffix() const = 0;
  // The mask panel covers the screen (the scene's opening and closing transitions).
  virtual bool mask_panel_shown() const = 0;
  // The intro is over: the keys swarm.
  virtual bool keys_swarm() const = 0;
  virtual bool is_cube_rolling() const = 0;
  virtual int steps_left() const = 0;
};

}  // namespace game
