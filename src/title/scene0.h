// The title screen: the info text with today's date and the player's progress, the two
// link buttons, the sound button, and the mask-panel transition into the keyboard scene.
#pragma once

#include "platform/engine.h"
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
  static constexpr const char* kSoundOnText = "声音: 开";
  static constexpr const char* kSoundOffText = "声音: 关";
  void Open_Web_Page();
  void Video_Link();

  // The line added to the info text when the progress store cannot keep what is collected
  // (its file could only be read, or not opened at all): "error: collected keys will not
  // be saved".
  static constexpr const char* kProgressNotKept = "\n错误:已收集的键不会保存";

  // The info text for a date and the store's progress.
  static std::string info_for(const ks::DateTime& date, int completed_sets, std::int64_t set_number,
                              int collected);

 private:
  ks::Routine Do_Switch_Mask_Panel();
};

void register_title(ks::Engine& engine);

}  // namespace game
