/*
 * Fills in the title's set buttons and carries out the choice made with them. Check_New_Keyboard
 * runs at start, reads the current and newest set indexes from the store, and keeps the
 * neighbouring suffixes and the newest index in fields. The button methods write to the store from
 * those fields and then start the mask-panel routine, so they depend on the start pass having run.
 */
#include "title/keyboard_manager.h"

#include "platform/persistence.h"
#include "progress/progress.h"
#include "title/scene0.h"

namespace game {

void Keyboard_Manager::Check_New_Keyboard() {
  ks::PrefStore& store = ks::prefs(engine());
  const std::string s = current_suffix(store, engine().log());
  const int n = set_index_from_suffix(s);

  // Set numbers are shown from 1; the arithmetic is 64-bit so the largest index shows too.
  const std::int64_t number = std::int64_t{n} + 1;
  // Index 0 has no previous set. The previous set's shown number equals n: at n = 2 the current
  // set is shown as 3, the previous as 2, and its suffix is made from index 1.
  if (n >= 1) {
    pre_keyboard_btn_text->set_text(std::to_string(n));
    pre_keyboard_num_str = suffix_from_set_index(n - 1);
  } else {
    pre_keyboard_btn_text->set_text_id("none");
    pre_keyboard_btn->interactable = false;
  }

  keyboard_num_total = newest_set_index(store);
  const int t = keyboard_num_total;
  // This test also keeps n + 1 within int range. With n = 2 and t = 4 the button shows 4 and leads
  // to index 3.
  if (n < t) {
    next_keyboard_btn_text->set_text(std::to_string(number + 1));
    next_keyboard_num_str = suffix_from_set_index(n + 1);
  } else {
    next_keyboard_btn_text->set_text_id("none");
    next_keyboard_btn->interactable = false;
  }

  // A newest index of 0 means a single set, so the start label keeps its text and no switch button
  // is shown.
  if (t > 0) {
    start_btn_text->set_text(std::to_string(number));
    pre_keyboard_btn->object().set_active(true);
    next_keyboard_btn->object().set_active(true);
  }

  if (can_create_new_set(store)) new_keyboard_btn->object().set_active(true);
}

void Keyboard_Manager::New_Keyboard() {
  // Uses the total read at start: a second press during the transition writes the same
  // two values again.
  if (!create_set_after(ks::prefs(engine()), keyboard_num_total)) {
    engine().log().error("no new keyboard set: the set index would overflow");
    return;
  }
  start_routine(Do_Switch_Mask_Panel());
}

void Keyboard_Manager::Switch_Keyboard(bool is_pre_keyboard) {
  // The choice is stored before the transition starts, so the chosen set is current by the time
  // the scene loads.
  ks::prefs(engine()).set_string(kKeyboardNum,
                                 is_pre_keyboard ? pre_keyboard_num_str : next_keyboard_num_str);
  start_routine(Do_Switch_Mask_Panel());
}

ks::Routine Keyboard_Manager::Do_Switch_Mask_Panel() {
  // There is no co_await here, so this runs as a plain call: the buttons are off before the
  // returned routine takes its first step.
  start_btn->interactable = false;
  pre_keyboard_btn->interactable = false;
  next_keyboard_btn->interactable = false;
  return grow_mask_panel_then_load(*this, mask_panel_trans);
}

void register_keyboard_manager(ks::Engine& engine) {
  engine.register_component<Keyboard_Manager>("Keyboard_Manager")
      .setting("new_keyboard_btn", &Keyboard_Manager::new_keyboard_btn)
      .setting("pre_keyboard_btn", &Keyboard_Manager::pre_keyboard_btn)
      .setting("pre_keyboard_btn_text", &Keyboard_Manager::pre_keyboard_btn_text)
      .setting("next_keyboard_btn", &Keyboard_Manager::next_keyboard_btn)
      .setting("next_keyboard_btn_text", &Keyboard_Manager::next_keyboard_btn_text)
      .setting("start_btn", &Keyboard_Manager::start_btn)
      .setting("start_btn_text", &Keyboard_Manager::start_btn_text)
      .state("pre_keyboard_num_str", &Keyboard_Manager::pre_keyboard_num_str)
      .state("next_keyboard_num_str", &Keyboard_Manager::next_keyboard_num_str)
      .state("keyboard_num_total", &Keyboard_Manager::keyboard_num_total)
      .setting("mask_panel_trans", &Keyboard_Manager::mask_panel_trans)
      .method("New_Keyboard", &Keyboard_Manager::New_Keyboard)
      .method("Switch_Keyboard", &Keyboard_Manager::Switch_Keyboard);
}

}  // namespace game
