// The title screen's keyboard set manager: continue the current set, switch to the
// previous or next set, or start a new set once the newest one is complete.
#pragma once

#include "platform/engine.h"
#include "platform/widgets.h"

namespace game {

class KeyboardSetManager : public ks::Component {
 public:
  ks::Ref<ks::Button> new_set_button;
  ks::Ref<ks::Button> previous_set_button;
  ks::Ref<ks::Text> previous_set_label;
  ks::Ref<ks::Button> next_set_button;
  ks::Ref<ks::Text> next_set_label;
  ks::Ref<ks::Button> start_button;
  ks::Ref<ks::Text> start_label;
  std::string previous_set_suffix;
  std::string next_set_suffix;
  std::int32_t newest_index = 0;
  ks::ObjRef mask_panel;

  void start() override { set_up_buttons(); }
  void set_up_buttons();
  void start_new_set();
  void switch_to_set(bool previous);

 private:
  ks::Routine leave_for_keyboard_scene();
};

void register_keyboard_set_manager(ks::Engine& engine);

}  // namespace game
