/*
 * Drives the title screen from start to departure. show_texts gathers the current set, its
 * collected count, the newest set index and the date, and info_for turns them into text;
 * switch_language goes through the same path again, while switch_sound touches only its own label.
 * Leaving starts a coroutine that is spread over frames and ends by loading the keyboard scene,
 * and the set manager leaves through that same coroutine.
 */
#include "title/title_screen.h"

#include "effects/sound_fx.h"
#include "navigation/scenes.h"
#include "platform/persistence.h"
#include "platform/url.h"
#include "progress/language.h"
#include "progress/progress.h"
#include "title/keyboard_set_manager.h"
#include "title/progress_menu.h"

namespace game {

namespace {
// The mask panel covers the screen for this long before the keyboard scene loads; it grows
// towards this scale (a little over the screen) with this smoothing factor.
constexpr float kMaskPanelSeconds = 0.5f;
constexpr float kMaskPanelScale = 1.1f;
constexpr float kMaskPanelSmoothing = 7;
}  // namespace

// Only a reference to owner survives between frames, so the component must outlive the routine.
ks::Routine grow_mask_panel_then_load(ks::Component& owner, ks::ObjRef panel) {
  panel->set_active(true);
  panel->set_local_scale({0, 0, 0});
  float timer = kMaskPanelSeconds;
  for (;;) {
    // Read anew on each pass, because both the growth step and the countdown depend on the length
    // of the current frame.
    const float dt = owner.engine().delta_time();
    panel->set_local_scale(ks::move_towards(panel->local_scale(), ks::Vec3(kMaskPanelScale),
                                            ks::smooth_fraction(kMaskPanelSmoothing, dt)));
    // With frames of 0.2 s the timer goes 0.3, 0.1, -0.1, and the load follows the third frame. A
    // single frame of half a second or more leads to the load after one step.
    timer -= dt;
    co_await ks::wait_end_of_frame();
    if (timer <= 0) {
      owner.engine().load_scene(kKeyboardScene);
      // Without this the timer, still at or below zero, would ask for the load again on the next
      // pass.
      co_return;
    }
  }
}

std::string TitleScreen::info_for(ks::Strings& strings, const ks::DateTime& d, int completed_sets,
                                  std::int64_t set_number, int collected) {
  // The range test keeps an invalid month from being looked up as a text id; the date line is then
  // built with an empty month.
  const std::string month =
      d.month >= 1 && d.month <= 12 ? strings.text("month_" + std::to_string(d.month)) : "";
  return strings.text(
             "info_date",
             {{"year", std::to_string(d.year)}, {"month", month}, {"day", std::to_string(d.day)}}) +
         "\n" + strings.text("info_completed", {{"sets", std::to_string(completed_sets)}}) + "\n" +
         strings.text("info_collected",
                      {{"set", std::to_string(set_number)}, {"keys", std::to_string(collected)}});
}

void TitleScreen::start() {
  show_texts();
}

void TitleScreen::show_texts() {
  ks::PrefStore& store = ks::prefs(engine());
  const std::string s = current_suffix(store, engine().log());
  const int c = collected_count(store, s);
  const std::int64_t set_number = std::int64_t{set_index_from_suffix(s)} + 1;
  // The zero-based index of the newest set equals the number of sets before it, so it serves as
  // the completed count: index 3 gives 3.
  const int t = newest_set_index(store);
  std::string info = info_for(engine().strings(), engine().clock().local_now(), t, set_number, c);
  // The progress store cannot keep what is collected (its file could only be read, or not
  // opened at all): "error: collected keys will not be saved".
  if (!ks::persistence(engine()).keeps_progress())
    info += "\n" + engine().strings().text("progress_not_kept");
  if (info_text) info_text->set_text(info);
  if (sound_label) sound_label->set_text_id(sound_is_on(engine()) ? "sound_on" : "sound_off");
}

void TitleScreen::switch_sound() {
  // The same value goes to the setter and to the label, so the label shows the state just
  // requested.
  const bool on = !sound_is_on(engine());
  set_sound_on(engine(), on);
  if (sound_label) sound_label->set_text_id(on ? "sound_on" : "sound_off");
}

void TitleScreen::switch_language() {
  const ks::Language next = engine().strings().language() == ks::Language::chinese
                                ? ks::Language::english
                                : ks::Language::chinese;
  // This must come before show_texts, which would otherwise rebuild the info text in the old
  // language.
  set_language(engine(), next);
  show_texts();
}

void TitleScreen::enter_keyboard_scene() {
  // Unlike the set manager's buttons, this writes no suffix to the store, so the current set stays
  // as it is.
  start_routine(leave_for_keyboard_scene());
}

ks::Routine TitleScreen::leave_for_keyboard_scene() {
  return grow_mask_panel_then_load(*this, mask_panel);
}

void TitleScreen::open_forum_page() {
  ks::open_url(engine(), ks::setting(engine(), "forum_url"));
}
void TitleScreen::open_video_page() {
  ks::open_url(engine(), ks::setting(engine(), "video_url"));
}

void register_title(ks::Engine& engine) {
  engine.register_component<TitleScreen>("TitleScreen")
      .settings(KS_FIELDS(TitleScreen, mask_panel, info_text, sound_label))
      .methods(KS_FIELDS(TitleScreen, enter_keyboard_scene, switch_sound, switch_language,
                         open_forum_page, open_video_page));
  // One call to register_title thus covers the set manager and the progress menu as well.
  register_keyboard_set_manager(engine);
  register_progress_menu(engine);
}

}  // namespace game
