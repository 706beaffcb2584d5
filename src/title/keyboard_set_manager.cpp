/*
 * Puts numbers and targets on the title's set buttons at start, then acts on a press.
 * set_up_buttons leaves two suffixes and the newest index in fields; start_new_set and
 * switch_to_set base their store writes on those fields and hand over to the shared mask-panel
 * routine, which loads the keyboard scene.
 */
#include "title/keyboard_set_manager.h"

#include "platform/persistence.h"
#include "progress/progress.h"
#include "title/title_screen.h"

namespace game {

void KeyboardSetManager::set_up_buttons() {
  ks::PrefStore& store = ks::prefs(engine());
  const std::string s = current_suffix(store, engine().log());
  const int n = set_index_from_suffix(s);

  // Set numbers are shown from 1; the arithmetic is 64-bit so the largest index shows too.
  const std::int64_t number = std::int64_t{n} + 1;
  // For the first set, index 0, n - 1 would name no set. Shown numbers run one ahead of indexes,
  // so n = 5 gives the label 5 and the suffix of index 4.
  if (n >= 1) {
    previous_set_label->set_text(std::to_string(n));
    previous_set_suffix = suffix_from_set_index(n - 1);
  } else {
    previous_set_label->set_text_id("none");
    previous_set_button->interactable = false;
  }

  newest_index = newest_set_index(store);
  const int t = newest_index;
  // The newest set has no successor: n = 5 with t = 5 gives "none", while t = 6 gives the label 7
  // and the suffix of index 6.
  if (n < t) {
    next_set_label->set_text(std::to_string(number + 1));
    next_set_suffix = suffix_from_set_index(n + 1);
  } else {
    next_set_label->set_text_id("none");
    next_set_button->interactable = false;
  }

  if (t > 0) {
    start_label->set_text(std::to_string(number));
    previous_set_button->object().set_active(true);
    next_set_button->object().set_active(true);
  }

  if (can_create_new_set(store)) new_set_button->object().set_active(true);
}

void KeyboardSetManager::start_new_set() {
  // Uses the total read at start: a second press during the transition writes the same
  // two values again.
  if (!create_set_after(ks::prefs(engine()), newest_index)) {
    // Returning here skips the transition, so the player stays on the title screen.
    engine().log().error("no new keyboard set: the set index would overflow");
    return;
  }
  start_routine(leave_for_keyboard_scene());
}

void KeyboardSetManager::switch_to_set(bool previous) {
  ks::prefs(engine()).set_string(kKeyboardNum, previous ? previous_set_suffix : next_set_suffix);
  start_routine(leave_for_keyboard_scene());
}

ks::Routine KeyboardSetManager::leave_for_keyboard_scene() {
  // This is not a coroutine, so these lines take effect during the call itself and a further press
  // cannot switch sets in mid-transition.
  start_button->interactable = false;
  previous_set_button->interactable = false;
  next_set_button->interactable = false;
  return grow_mask_panel_then_load(*this, mask_panel);
}

void register_keyboard_set_manager(ks::Engine& engine) {
  engine.register_component<KeyboardSetManager>("KeyboardSetManager")
      .settings(KS_FIELDS(KeyboardSetManager, new_set_button, previous_set_button,
                          previous_set_label, next_set_button, next_set_label, start_button,
                          start_label, mask_panel))
      .states(KS_FIELDS(KeyboardSetManager, previous_set_suffix, next_set_suffix, newest_index))
      .methods(KS_FIELDS(KeyboardSetManager, start_new_set, switch_to_set));
}

}  // namespace game
