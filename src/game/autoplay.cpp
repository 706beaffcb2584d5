#include "game/autoplay.h"

#include "ads/rewarded_ad_panel.h"
#include "board/board_key.h"
#include "painting/edited_face.h"
#include "painting/painter.h"
#include "platform/persistence.h"
#include "platform/render.h"
#include "platform/widgets.h"
#include "progress/progress.h"
#include "run/run_controller.h"
#include "title/title_screen.h"

namespace game {

namespace {

// A widget that is shown, grown to its full size and no longer animating.
bool ready(ks::GameObject* o) {
  if (o == nullptr || !o->active_in_hierarchy() || o->local_scale() != ks::Vec3(1)) return false;
  if (auto* b = o->get<ks::Button>(); b != nullptr && !b->interactable) return false;
  return true;
}

}  // namespace

Autoplay::Autoplay(float errors, std::uint64_t seed)
    : errors_(errors), random_(seed ^ 0x9e3779b97f4a7c15ull) {}

std::unique_ptr<ks::Input::Source> make_autoplay(float errors, std::uint64_t seed) {
  return std::make_unique<Autoplay>(errors, seed);
}

void Autoplay::tap(ks::Engine& engine, ks::Input& input, ks::Vec2 at, float pause) {
  input.finger_down(kFinger, at);
  finger_down_ = true;
  finger_at_ = at;
  ++taps_;
  // A player's pause before the next touch.
  next_action_ = engine.game_time() + pause + random_.range(0.0f, 0.25f);
}

void Autoplay::pump(ks::Engine& engine, ks::Input& input) {
  if (!stroke_.empty()) {
    const ks::Vec2 at = stroke_[stroke_at_];
    if (stroke_at_ == 0)
      input.finger_down(kFinger, at);
    else if (stroke_at_ + 1 < stroke_.size())
      input.finger_move(kFinger, at);
    else
      input.finger_up(kFinger, at);
    if (++stroke_at_ == stroke_.size()) stroke_.clear();
    return;
  }
  if (finger_down_) {
    input.finger_up(kFinger, finger_at_);
    finger_down_ = false;
    return;
  }
  ks::Scene& scene = engine.scene();
  // The scene's controller, found again only when the scene has changed.
  ks::Component* owner = scene_owner_.get();
  if (owner != nullptr && engine.game_time() < next_action_) return;
  if (owner == nullptr) {
    owner = scene.find_component<RunController>();
    if (owner == nullptr) owner = scene.find_component<Painter>();
    if (owner == nullptr) owner = scene.find_component<TitleScreen>();
    if (owner == nullptr) return;  // a scene this player does not know
    // A new scene: look around for a moment first.
    scene_owner_ = owner;
    chosen_key_ = -1;
    choice_taps_ = 0;
    looked_at_board_ = false;
    paint_step_ = 0;
    panel_since_ = -1;
    advert_since_ = -1;
    next_action_ = engine.game_time() + 0.5;
    return;
  }
  if (auto* run = dynamic_cast<RunController*>(owner))
    play_keyboard(engine, input, *run);
  else if (auto* painter = dynamic_cast<Painter*>(owner))
    play_painting(engine, input, *painter);
  else
    play_title(engine, input);
}

void Autoplay::stroke(ks::Engine& engine, std::vector<ks::Vec2> points, float pause) {
  stroke_ = std::move(points);
  stroke_at_ = 0;
  next_action_ = engine.game_time() + pause + random_.range(0.0f, 0.25f);
}

void Autoplay::play_painting(ks::Engine& engine, ks::Input& input, Painter& painter) {
  // The key being painted: the one key model that is shown.
  const auto* key = engine.scene().find_component<EditedFace>();
  if (!painter.camera || key == nullptr) return;
  const ks::Vec3 c = painter.camera->world_to_screen_point(key->object().position());
  if (c.z <= 0) return;
  const float w = static_cast<float>(engine.screen_width());
  // A stroke across the key's face, `dy` of the screen width above or below its middle.
  auto across = [&](float dy) {
    std::vector<ks::Vec2> points;
    for (int i = 0; i <= 16; ++i)
      points.push_back({c.x + w * (-0.12f + 0.015f * static_cast<float>(i)), c.y + w * dy});
    return points;
  };
  auto tap_widget = [&](const char* path, float pause) {
    ks::GameObject* o = engine.scene().find(path);
    if (!ready(o)) return false;
    const auto p = ks::screen_point_of(*o);
    if (!p) return false;
    tap(engine, input, *p, pause);
    return true;
  };
  // The actions in turn; one that cannot be done yet (a button not shown) is tried again.
  bool done = true;
  switch (paint_step_) {
    case 0:
      stroke(engine, across(-0.03f), 0.5f);
      break;
    case 1:
      stroke(engine, across(0.03f), 0.5f);
      break;
    case 2:
      done = tap_widget("/Canvas/UndoButton", 0.4f);
      break;
    case 3:
      done = tap_widget("/Canvas/RedoButton", 0.4f);
      break;
    case 4:
      done = tap_widget("/Canvas/HueSlider", 0.4f);
      break;
    case 5:
      done = tap_widget("/Canvas/PickButton", 0.4f);
      break;
    case 6:
      tap(engine, input, {c.x, c.y}, 0.5f);
      break;
    case 7:
      stroke(engine, across(0.0f), 1.0f);
      break;
    case 8:
      done = tap_widget("/Canvas/BackButton", 5.0f);
      break;
    default:
      return;
  }
  if (done) ++paint_step_;
}

void Autoplay::play_title(ks::Engine& engine, ks::Input& input) {
  ks::GameObject* start = engine.scene().find("/Canvas/StartButton");
  if (!ready(start)) return;
  if (const auto p = ks::screen_point_of(*start)) tap(engine, input, *p, 5);
}

void Autoplay::play_keyboard(ks::Engine& engine, ks::Input& input, RunController& run) {
  ks::Scene& scene = engine.scene();
  auto tap_widget = [&](const char* path, float pause) {
    ks::GameObject* o = scene.find(path);
    if (!ready(o)) return false;
    const auto p = ks::screen_point_of(*o);
    if (!p) return false;
    tap(engine, input, *p, pause);
    return true;
  };

  // The network's own advertisement over the game (windowed runs): it watches, sometimes
  // taps the advertisement, and closes it, after the countdown or soon after its tap.
  if (ks::GameObject* advert = scene.find("/Advertisement");
      advert != nullptr && advert->active_in_hierarchy()) {
    const double now = engine.game_time();
    panel_since_ = -1;
    if (advert_since_ < 0) {
      advert_since_ = now;
      advert_click_ = random_.value() < 0.5f;
      advert_clicked_ = false;
    }
    if (advert_click_ && !advert_clicked_ && now - advert_since_ > 1.0) {
      advert_clicked_ = tap_widget("/Advertisement/ClickArea", 0.5f);
      return;
    }
    if (now - advert_since_ > (advert_clicked_ ? 2.0 : kAdvertWatch))
      tap_widget("/Advertisement/Close", 1.0f);
    return;
  }
  advert_since_ = -1;

  // At the goal: a key (an uncollected one first), tapped once to raise it, once to choose.
  if (run.guide_text && run.guide_text->active_self() && !run.hero_cube->active_self()) {
    if (choice_taps_ >= 2) return;
    if (chosen_key_ < 0) {
      if (!looked_at_board_) {
        // Let the last keys settle on the board first.
        looked_at_board_ = true;
        next_action_ = engine.game_time() + 1.2;
        return;
      }
      ks::PrefStore& store = ks::prefs(engine);
      chosen_key_ = 0;
      for (int k = 0; k < kCollectableKeys; ++k)
        if (!is_collected(store, k, run.state().keyboard_num_str)) {
          chosen_key_ = k;
          break;
        }
    }
    if (static_cast<std::size_t>(chosen_key_) >= run.state().keys.size()) return;
    const ks::Vec3 s =
        run.board_camera->world_to_screen_point(run.state().keys[chosen_key_]->position());
    if (s.z <= 0) return;
    ++choice_taps_;
    tap(engine, input, {s.x, s.y}, 0.4f);
    return;
  }
  // Out of hearts: watch the offered video when it has loaded (or tap again after a failed
  // load). When only replay is left (the watch button out with no video playing: after a
  // skipped video, or a closed one on the second showing), or the offer never loads, replay.
  if (ks::GameObject* panel = scene.find("/Canvas/AdPanel");
      panel != nullptr && panel->active_in_hierarchy()) {
    const double now = engine.game_time();
    if (panel_since_ < 0) panel_since_ = now;
    const auto* ads = panel->get<RewardedAdPanel>();
    ks::GameObject* watch = scene.find("/Canvas/AdPanel/AdButton");
    const bool offered = watch != nullptr && watch->active_in_hierarchy();
    const bool usable = offered && ready(watch);
    const bool failed = ads != nullptr && ads->watch_button_text &&
                        ads->watch_button_text->text_id == RewardedAdPanel::kLoadFailed;
    if (usable && ads != nullptr && (ads->video_ready || failed)) {
      if (tap_widget("/Canvas/AdPanel/AdButton", 2.0f)) panel_since_ = -1;
      return;
    }
    // A video that plays keeps the button out for a moment; a load may take a while.
    if (offered && now - panel_since_ < (usable ? kLoadPatience : kVideoPatience)) return;
    tap_widget("/Canvas/AdPanel/ReplayButton", 1.0f);
    return;
  }
  panel_since_ = -1;
  if (run.state().start_armed && !run.state().started) {
    tap_widget("/Canvas/StartButton", 0.5f);
    return;
  }
  if (!run.state().judging_started) {
    tap_widget("/Canvas/StartJudgingButton", 0.5f);
    return;
  }
  // A question waiting for its answer.
  if (run.state().steps_left <= 0 || run.state().is_cube_rolling ||
      run.state().right_answer_pending || run.state().question_step != run.state().steps_left) {
    answer_at_ = -1;
    return;
  }
  // A moment to look at the two pictures.
  if (answer_at_ < 0) answer_at_ = engine.game_time() + random_.range(0.5f, 1.1f);
  if (engine.game_time() < answer_at_) return;
  answer_at_ = -1;
  const bool same = run.state().cube_key_number == run.state().answer_key_number;
  const bool wrong = errors_ > 0 && random_.value() < errors_;
  if (tap_widget(same != wrong ? "/Canvas/SameButton" : "/Canvas/DifferentButton", 0.3f) && wrong)
    ++wrong_answers_;
}

}  // namespace game
