/*
 * Runs the title screen: composes its info text from the store and the clock, flips sound and
 * language, opens two web addresses, and leaves through a growing mask panel. show_texts is the
 * common path for the start and for a language change, and it passes what it reads to info_for,
 * which does the formatting. The panel routine is a free function so that the set manager can use
 * it too.
 */
#include "title/scene0.h"

#include "effects/sound_fx.h"
#include "platform/persistence.h"
#include "platform/url.h"
#include "progress/language.h"
#include "progress/progress.h"
#include "title/keyboard_manager.h"
#include "title/progress_menu.h"

namespace game {

// The coroutine keeps only a reference to owner, so the component must live until the routine
// ends; panel is held by value.
ks::Routine grow_mask_panel_then_load(ks::Component& owner, ks::ObjRef panel) {
  panel->set_active(true);
  panel->set_local_scale({0, 0, 0});
  float timer = 0.5f;
  for (;;) {
    const float dt = owner.engine().delta_time();
    panel->set_local_scale(
        ks::move_towards(panel->local_scale(), ks::Vec3(1.1f), ks::smooth_fraction(7, dt)));
    timer -= dt;
    // Without this wait the whole loop would run within one frame on an unchanging dt. The timer
    // is tested after it, so the last growth step comes before the load: with frames of 0.25 s the
    // load follows the second.
    co_await ks::wait_end_of_frame();
    if (timer <= 0) {
      owner.engine().load_scene("1");
      co_return;
    }
  }
}

std::string Scene0::info_for(ks::Strings& strings, const ks::DateTime& d, int completed_sets,
                             std::int64_t set_number, int collected) {
  // A month outside 1 to 12 becomes an empty string instead of a lookup of an id such as
  // "month_0".
  const std::string month =
      d.month >= 1 && d.month <= 12 ? strings.text("month_" + std::to_string(d.month)) : "";
  return strings.text(
             "info_date",
             {{"year", std::to_string(d.year)}, {"month", month}, {"day", std::to_string(d.day)}}) +
         "\n" + strings.text("info_completed", {{"sets", std::to_string(completed_sets)}}) + "\n" +
         strings.text("info_collected",
                      {{"set", std::to_string(set_number)}, {"keys", std::to_string(collected)}});
}

void Scene0::start() {
  show_texts();
}

void Scene0::show_texts() {
  ks::PrefStore& store = ks::prefs(engine());
  const std::string s = current_suffix(store, engine().log());
  const int c = collected_count(store, s);
  // Widened before 1 is added, so the largest int index does not overflow.
  const std::int64_t set_number = std::int64_t{set_index_from_suffix(s)} + 1;
  // Passed on as the number of completed sets: a newest index of 2 means that sets 0 and 1 come
  // before it.
  const int t = newest_set_index(store);
  std::string info = info_for(engine().strings(), engine().clock().local_now(), t, set_number, c);
  // The progress store cannot keep what is collected (its file could only be read, or not
  // opened at all): "error: collected keys will not be saved".
  if (!ks::persistence(engine()).keeps_progress())
    info += "\n" + engine().strings().text("progress_not_kept");
  if (info_text) info_text->set_text(info);
  if (sound_btn_text) sound_btn_text->set_text_id(sound_is_on(engine()) ? "sound_on" : "sound_off");
}

void Scene0::Switch_Sound() {
  const bool on = !sound_is_on(engine());
  set_sound_on(engine(), on);
  if (sound_btn_text) sound_btn_text->set_text_id(on ? "sound_on" : "sound_off");
}

void Scene0::Switch_Language() {
  const ks::Language next = engine().strings().language() == ks::Language::chinese
                                ? ks::Language::english
                                : ks::Language::chinese;
  // The language must change first, because show_texts builds the info text from the engine's
  // current strings.
  Set_Language(engine(), next);
  show_texts();
}

void Scene0::Switch_Mask_Panel() {
  start_routine(Do_Switch_Mask_Panel());
}

ks::Routine Scene0::Do_Switch_Mask_Panel() {
  return grow_mask_panel_then_load(*this, mask_panel_trans);
}

void Scene0::Open_Web_Page() {
  ks::open_url(engine(), ks::setting(engine(), "forum_url"));
}
void Scene0::Video_Link() {
  ks::open_url(engine(), ks::setting(engine(), "video_url"));
}

void register_title(ks::Engine& engine) {
  engine.register_component<Scene0>("Scene0")
      .setting("mask_panel_trans", &Scene0::mask_panel_trans)
      .setting("info_text", &Scene0::info_text)
      .setting("sound_btn_text", &Scene0::sound_btn_text)
      .method("Switch_Mask_Panel", &Scene0::Switch_Mask_Panel)
      .method("Switch_Sound", &Scene0::Switch_Sound)
      .method("Switch_Language", &Scene0::Switch_Language)
      .method("Open_Web_Page", &Scene0::Open_Web_Page)
      .method("Video_Link", &Scene0::Video_Link);
  register_keyboard_manager(engine);
  register_progress_menu(engine);
}

}  // namespace game
