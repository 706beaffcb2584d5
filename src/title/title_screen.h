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

class TitleScreen : public ks::Component {
 public:
  ks::ObjRef mask_panel;
  ks::Ref<ks::Text> info_text;
  ks::Ref<ks::Text> sound_label;  // the sound button's label: "声音: 开" or "声音: 关"

  void start() override;
  // The start button: grows the mask panel, then loads the keyboard scene of the current set.
  void enter_keyboard_scene();
  // The sound button: sound on or off for the whole game, remembered in the store.
  void switch_sound();
  // The language button ("English" / "中文"): the other language for the whole game, now
  // (the title is relabelled at once) and at later starts (the store's "language").
  void switch_language();
  // The link buttons: the game's forum page and its video page ("forum_url", "video_url" of
  // the game's settings) in the system's browser.
  void open_forum_page();
  void open_video_page();

  // The info text for a date and the store's progress, in the current language.
  static std::string info_for(ks::Strings& strings, const ks::DateTime& date, int completed_sets,
                              std::int64_t set_number, int collected);

 private:
  // The texts this component makes: the info text and the sound button's label.
  void show_texts();
  ks::Routine leave_for_keyboard_scene();
};

void register_title(ks::Engine& engine);

}  // namespace game
