// The title screen's keyboard set manager: continue the current set, switch to the
// previous or next set, or start a new set once the newest one is complete.
#pragma once

#include "engine/engine.h"
#include "platform/widgets.h"

namespace game {

class KeyboardSetManager : public ks::Component {
 public:
  // The previous, next and new-set buttons start hidden (scene data); this only shows them.
  ks::Ref<ks::Button> new_set_button;  // shown once the newest set is complete
  ks::Ref<ks::Button> previous_set_button;
  ks::Ref<ks::Text> previous_set_label;
  ks::Ref<ks::Button> next_set_button;
  ks::Ref<ks::Text> next_set_label;
  ks::Ref<ks::Button> start_button;  // continues the current set
  ks::Ref<ks::Text> start_label;
  // The keyboard suffixes the previous and next buttons lead to (only meaningful for a
  // button that was made clickable), and the newest set's index ("keyboard_num_total"),
  // read at start.
  std::string previous_set_suffix;
  std::string next_set_suffix;
  std::int32_t newest_index = 0;
  ks::ObjRef mask_panel;

  void start() override { set_up_buttons(); }
  void set_up_buttons();
  // The new-set button: makes the set after the newest one current and leaves for it.
  void start_new_set();
  // The previous (true) or next (false) button: makes that set current and leaves for it.
  void switch_to_set(bool previous);

 private:
  // Makes the start, previous and next buttons unclickable, then grows the mask panel and
  // loads the keyboard scene.
  ks::Routine leave_for_keyboard_scene();
};

void register_keyboard_set_manager(ks::Engine& engine);

}  // namespace game
