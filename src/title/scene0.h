// The title screen: the info text with today's date and the player's progress, the two
// link buttons, the sound button, the language button, and the mask-panel transition into
// the keyboard scene.
#pragma once

#include "engine/engine.h"
#include "platform/widgets.h"

namespace game {

// Grows the mask panel from nothing towards 1.1 times its size for half a second, then
// loads the keyboard scene. Shared by the title screen and the set manager.
ks::Routine grow_mask_panel_then_load(ks::Component& owner, ks::ObjRef panel);

class Scene0 : public ks::Component {
 public:
  ks::ObjRef mask_panel_trans;
  ks::Ref<ks::Text> info_text;
  ks::Ref<ks::Text> sound_btn_text;  // the sound button's label: "声音: 开" or "声音: 关"

  void start() override;
  void Switch_Mask_Panel();
  // The sound button: sound on or off for the whole game, remembered in the store.
  void Switch_Sound();
  // The language button ("English" / "中文"): the other language for the whole game, now
  // (the title is relabelled at once) and at later starts (the store's "language").
  void Switch_Language();
  void Open_Web_Page();
  void Video_Link();

  // The info text for a date and the store's progress, in the current language.
  static std::string info_for(ks::Strings& strings, const ks::DateTime& date, int completed_sets,
                              std::int64_t set_number, int collected);

 private:
  // The texts this component makes: the info text and the sound button's label.
  void show_texts();
  ks::Routine Do_Switch_Mask_Panel();
};

void register_title(ks::Engine& engine);

}  // namespace game
