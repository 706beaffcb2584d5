// The title screen's keyboard set manager: continue the current set, switch to the
// previous or next set, or start a new set once the newest one is complete.
#pragma once

#include "engine/engine.h"
#include "platform/widgets.h"

namespace game {

class Keyboard_Manager : public ks::Component {
 public:
  ks::Ref<ks::Button> new_keyboard_btn;
  ks::Ref<ks::Button> pre_keyboard_btn;
  ks::Ref<ks::Text> pre_keyboard_btn_text;
  ks::Ref<ks::Button> next_keyboard_btn;
  ks::Ref<ks::Text> next_keyboard_btn_text;
  ks::Ref<ks::Button> start_btn;
  ks::Ref<ks::Text> start_btn_text;
  std::string pre_keyboard_num_str;
  std::string next_keyboard_num_str;
  std::int32_t keyboard_num_total = 0;
  ks::ObjRef mask_panel_trans;

  void start() override { Check_New_Keyboard(); }
  void Check_New_Keyboard();
  void New_Keyboard();
  void Switch_Keyboard(bool is_pre_keyboard);

 private:
  ks::Routine Do_Switch_Mask_Panel();
};

void register_keyboard_manager(ks::Engine& engine);

}  // namespace game
