#include "run/run_controller.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "effects/scale_tween.h"
#include "effects/sound_fx.h"
#include "engine/gesture.h"
#include "engine/input.h"
#include "keyboard/keyboard_layout.h"
#include "navigation/scenes.h"
#include "platform/persistence.h"
#include "platform/physics.h"
#include "progress/progress.h"
#include "progress/stock_faces.h"
#include "run/camera_follow.h"
#include "run/give_up_dialog.h"
#include "run/question_rules.h"

namespace game {

void RunController::awake() {
  if (mask_panel_trans) mask_panel_trans->set_active(true);
  engine().set_target_frame_rate(60);
  // What the parts tell the run.
  events_.part_joined.subscribe(*this, [this](const PartJoined& e) {
    (e.part == RunPart::keys_group ? state_.keys_group : state_.birds_and_hearts) = e.object;
  });
  events_.key_built.subscribe(*this, [this](const KeyBuilt& e) { state_.keys.push_back(e.key); });
  events_.keys_ready.subscribe(*this, [this](const KeysReady&) {
    state_.start_armed = true;
    arm_start_buttons(true);
  });
  events_.key_returned.subscribe(*this, [this](const KeyReturned&) { state_.key_is_back = true; });
  events_.keyboard_tint.subscribe(*this, [this](const KeyboardTint& e) {
    state_.dark_flash_time = e.dark_flash_time;
    state_.bright_flash_time = e.bright_flash_time;
    state_.hue_step_pending = e.hue_step_pending;
  });
  events_.out_of_hearts.subscribe(*this, [this](const OutOfHearts& e) { ad_panel_ = e.ad_panel; });
}

void RunController::start() {
  m_Tex_Collector = scene().find_component<StockFaces>();
  state_.keyboard_num_str = current_suffix(ks::prefs(engine()), engine().log());
  state_.keyboard_body_name = "keyboard" + state_.keyboard_num_str;
  arm_start_buttons(false);
  lay_out_buttons();
  if (guide_text)
    if (auto* t = guide_text->get<ks::Text>())
      // (An inactive label has not taken its text from its id yet.)
      guide_line_ = t->text_id.empty() ? t->text : engine().strings().text(t->text_id);
  start_routine(start_up());
}

ks::Routine RunController::start_up() {
  // The run's length from the current set's counter.
  const RunLength run = run_length(ks::prefs(engine()), state_.keyboard_num_str);
  state_.now_collecting_key_num = run.collecting;
  state_.steps_left = run.steps;
  // The starting milestone labels (and the win flag when fewer than kFlagSteps steps remain).
  start_routine(update_milestones(-1));
  co_await ks::wait_end_of_frame();

  // The opening transition; the pan target starts at the camera body.
  start_routine(mask_panel_transition(false));
  // A handle, not a reference: the body may be destroyed while this routine waits.
  const ks::ObjRef camera_rig = square_camera->object().parent();
  if (!camera_rig)
    throw std::runtime_error("RunController: the square camera " + square_camera->object().path() +
                             " is not under a camera body");
  const ks::Vec3 rig_home = camera_rig->local_position();
  ks::GameObject& target = scene().create_object("pan_target");
  target.set_position(camera_rig->position());
  pan_target = target;
  float screen_size_fac = 1.0f / static_cast<float>(engine().screen_width());
  state_.waiting_zoom = board_camera->orthographic_size;
  ks::PinchPan fingers;
  // In a tall window the body keeps the scene's quarter turn, which lays the wide board along
  // the window's height; in a wide window it faces the board straight and the view is
  // sized to show the board across the window.
  const ks::Quat scene_turn = camera_rig->rotation();
  const float scene_size = board_camera->orthographic_size;
  bool turned = true;
  int waiting_w = 0, waiting_h = 0;
  auto fit_waiting_view = [&] {
    waiting_w = engine().screen_width();
    waiting_h = engine().screen_height();
    screen_size_fac = 1.0f / static_cast<float>(std::max(1, waiting_w));
    turned = waiting_w <= waiting_h;
    camera_rig->set_rotation(turned ? scene_turn : ks::identity_rotation());
    state_.waiting_zoom = turned ? scene_size : waiting_size_for_wide(waiting_w, waiting_h);
    board_camera->orthographic_size = state_.waiting_zoom;
  };
  fit_waiting_view();

  // The waiting phase: two fingers pinch (orthographic size) and pan (the body follows the pan
  // target). The screen axes are crossed while the body is turned.
  ks::Input* input = engine().backend<ks::Input>();
  while (!state_.started) {
    if (engine().screen_width() != waiting_w || engine().screen_height() != waiting_h)
      fit_waiting_view();
    if (input != nullptr && fingers.update(input->touches())) {
      if (fingers.started()) pan_target->set_position(camera_rig->position());
      state_.waiting_zoom = std::clamp(
          state_.waiting_zoom + fingers.spread_change() * screen_size_fac * -kWaitingZoomPerWidth,
          kWaitingZoomSmallest, kWaitingZoomLargest);
      board_camera->orthographic_size = state_.waiting_zoom;
      const ks::Vec2 a = fingers.pan();
      ks::Vec3 p = pan_target->position();
      if (turned) {
        p.x -= a.y * screen_size_fac * kWaitingPanPerWidth;
        p.y += a.x * screen_size_fac * kWaitingPanPerWidth;
      } else {
        p.x -= a.x * screen_size_fac * kWaitingPanPerWidth;
        p.y -= a.y * screen_size_fac * kWaitingPanPerWidth;
      }
      pan_target->set_position(p);
    }
    const ks::Vec3 target(pan_target->position().x, pan_target->position().y,
                          camera_rig->position().z);
    camera_rig->set_position(ks::move_towards(camera_rig->position(), target,
                                              ks::smooth_fraction(5, engine().delta_time())));
    co_await ks::wait_end_of_frame();
  }

  // The start button was pressed.
  scene().destroy(*pan_target);
  start_routine(step_loop());
  start_routine(square_view_slide(false));
  if (auto* camera = scene().find_component<CameraFollow>()) camera->following = true;

  // The intro: the body turns to the identity and the view widens, 1.5 s whatever the rate.
  // A pan of the waiting phase is undone too, so the run's camera finds the body where it
  // belongs (its place in the scene, under the camera follow).
  float tt = kIntroSeconds;
  do {
    const float dt = engine().delta_time();
    tt -= dt;
    camera_rig->set_rotation(
        ks::nlerp(camera_rig->rotation(), ks::identity_rotation(), ks::smooth_fraction(5, dt)));
    camera_rig->set_local_position(
        ks::move_towards(camera_rig->local_position(), rig_home, ks::smooth_fraction(5, dt)));
    board_camera->orthographic_size = ks::move_towards(board_camera->orthographic_size,
                                                       kIntroViewSize, ks::smooth_fraction(10, dt));
    co_await ks::wait_end_of_frame();
  } while (tt > 0);

  // The end of the intro: the keys are let loose and the colour cycle starts.
  board_camera->orthographic = false;
  camera_rig->set_rotation(ks::identity_rotation());
  camera_rig->set_local_position(rig_home);
  state_.can_roll = true;
  state_.keys_swarm = true;
  events_.swarm_started.emit({});

  // The keyboard's approach to the goal during the last 10 steps; never ends.
  while (state_.steps_left > kApproachSteps) co_await ks::wait_end_of_frame();
  if (hero_cube->position().x - keyboard->position().x > kKeyboardLag) {
    ks::Vec3 p = keyboard->position();
    p.x = hero_cube->position().x - kKeyboardLag;
    keyboard->set_position(p);
  }
  const ks::Vec3 aim_pos(win_flag->position().x, keyboard->position().y, keyboard->position().z);
  for (;;) {
    keyboard->set_position(ks::move_towards(keyboard->position(), aim_pos,
                                            ks::smooth_fraction(1, engine().delta_time())));
    co_await ks::wait_end_of_frame();
  }
}

// The start button shows dimmed and takes no press until the keyboard is built.
void RunController::arm_start_buttons(bool armed) {
  for (ks::ObjRef& o : start_buttons)
    if (o)
      if (auto* b = o->get<ks::Button>()) b->interactable = armed;
}

void RunController::press_start() {
  if (!state_.start_armed) return;
  state_.started = true;
  for (ks::ObjRef& o : start_buttons)
    if (o) o->set_active(false);
}

void RunController::switch_mask_panel(bool is_out) {
  start_routine(mask_panel_transition(is_out));
}

ks::Routine RunController::mask_panel_transition(bool is_out) {
  ks::ObjRef panel = mask_panel_trans;
  if (is_out) {
    panel->set_active(true);
    panel->set_local_scale({0, 0, 0});
  } else {
    panel->set_local_scale(ks::Vec3(1.1f));
  }
  const ks::Vec3 target = is_out ? ks::Vec3(1.1f) : ks::Vec3(0);
  float r = 0.5f;
  do {
    const float dt = engine().delta_time();
    panel->set_local_scale(
        ks::move_towards(panel->local_scale(), target, ks::smooth_fraction(7, dt)));
    r -= dt;
    co_await ks::wait_end_of_frame();
  } while (r > 0);
  if (is_out)
    engine().load_scene(kPaintingScene);
  else
    panel->set_active(false);
}

void RunController::slide_square_view(bool is_out) {
  start_routine(square_view_slide(is_out));
}

ks::Routine RunController::square_view_slide(bool is_out) {
  // The slide is counted from the view's place in the window's current layout.
  auto place = [&] { return run_layout(engine().screen_width(), engine().screen_height()).square; };
  float t = 0;
  while (t < 0.5f) {
    const ks::ViewRect at = place();
    ks::ViewRect v = square_camera->viewport;
    v.x = at.x + (is_out ? 2 * t : 2 * t - 1);
    v.w = at.w;
    square_camera->viewport = v;
    t += engine().delta_time();
    co_await ks::wait_end_of_frame();
  }
  square_camera->viewport.x = place().x + (is_out ? -1.0f : 0.0f);
}

void RunController::update() {
  if (engine().screen_width() != laid_w_ || engine().screen_height() != laid_h_) lay_out_buttons();
  press_buttons_by_keys();
}

// Desktop keys press the run's buttons as a tap would (the same button, the same checks):
// left or A the answer button standing on the left, right or D the one on the right, space
// or enter the start or the start-judge button. Nothing while a panel covers the run.
void RunController::press_buttons_by_keys() {
  const ks::Input* input = engine().backend<ks::Input>();
  if (input == nullptr || input->key_presses().empty()) return;
  if (mask_panel_trans && mask_panel_trans->active_self()) return;
  if (ad_panel_ && ad_panel_->active_in_hierarchy()) return;
  if (const auto* asking = scene().find_component<GiveUpDialog>(); asking && asking->is_asking())
    return;
  auto click = [](ks::GameObject* o) {
    if (o == nullptr || !o->active_in_hierarchy()) return false;
    auto* b = o->get<ks::Button>();
    if (b == nullptr || !b->interactable || b->pressed()) return false;
    constexpr int kKeyFinger = 1000;  // no real finger has this id
    b->press(kKeyFinger);
    b->release(true);
    return true;
  };
  // The answer button standing on one side: the shown one furthest that way.
  auto answer_button = [&](bool left) -> ks::GameObject* {
    ks::GameObject* best = nullptr;
    for (ks::ObjRef& o : answer_buttons) {
      if (!o || !o->active_in_hierarchy()) continue;
      if (best == nullptr ||
          (left ? o->position().x < best->position().x : o->position().x > best->position().x))
        best = o.get();
    }
    return best;
  };
  for (const ks::KeyPress& k : input->key_presses()) {
    if (k.ctrl) continue;
    switch (k.key) {
      case ks::Key::left:
      case ks::Key::a:
        click(answer_button(true));
        break;
      case ks::Key::right:
      case ks::Key::d:
        click(answer_button(false));
        break;
      case ks::Key::space:
      case ks::Key::enter: {
        bool done = false;
        for (ks::ObjRef& o : start_buttons) done = done || click(o.get());
        if (!done) click(start_judging_button.get());
        break;
      }
      default:
        break;
    }
  }
}

void RunController::lay_out_buttons() {
  laid_w_ = engine().screen_width();
  laid_h_ = engine().screen_height();
  const RunLayout l = run_layout(laid_w_, laid_h_);
  const float scale = ks::canvas_scale(laid_w_, laid_h_);
  if (scale <= 0) return;
  // The buttons are anchored at the canvas's centre.
  const float y = (l.buttons_y - static_cast<float>(laid_h_) * 0.5f) / scale;
  auto put = [&](ks::ObjRef& o) {
    if (!o) return;
    if (auto* r = o->get<ks::RectTransform>()) {
      r->anchored_position.y = y;
      r->layout_from_root();
    }
  };
  for (ks::ObjRef& o : start_buttons) put(o);
  put(start_judging_button);
  for (ks::ObjRef& o : answer_buttons) put(o);
  for (ks::ObjRef& o : answer_button_slots) put(o);
}

void RunController::show_face(const ks::Ref<ks::MeshRenderer>& renderer, int key_number) {
  if (renderer && m_Tex_Collector)
    renderer->mat().main_texture = m_Tex_Collector->texture(key_number);
}

void RunController::fade_background() {
  if (state_.dark_flash_time > 0) return;
  board_camera->background_color =
      ks::move_towards(board_camera->background_color, ks::Color{0, 0, 0, 1},
                       ks::smooth_fraction(1, engine().delta_time()));
}

ks::Routine RunController::step_loop() {
  ks::Random& rnd = engine().random();
  // The first question: the cube's picture, then, 2 s later, the answer key's.
  state_.cube_key_number = first_cube_number(rnd);
  show_face(hero_cube_renderer, state_.cube_key_number);
  co_await ks::wait_seconds(kAnswerKeyDelay);
  state_.answer_key_number = state_.shown_answer_key_number = first_answer_key(rnd);
  state_.answer_key = state_.keys.at(static_cast<std::size_t>(state_.answer_key_number));
  events_.question_put.emit({state_.answer_key_number, -1});
  // The start-judge button pops up.
  start_judging_button->set_local_scale({0, 0, 0});
  start_judging_button->set_active(true);
  scale_tween_of(*start_judging_button).play(false, false, false);
  state_.judging_started = false;
  state_.question_step = state_.steps_left;
  // The judging starts with the button.
  while (!state_.judging_started) co_await ks::wait_end_of_frame();
  // The judge buttons take its place.
  if (start_judging_button) scale_tween_of(*start_judging_button).play(true, true, false);
  for (ks::ObjRef& b : answer_buttons) {
    if (!b) continue;
    b->set_local_scale({0, 0, 0});
    b->set_active(true);
    scale_tween_of(*b).play(false, false, false);
  }
  state_.right_answer_pending = false;
  // Each correct answer becomes one roll.
  for (;;) {
    if (state_.steps_left <= 0) co_return;
    if (!state_.can_roll || !state_.right_answer_pending) {
      if (state_.can_roll) fade_background();
      co_await ks::wait_end_of_frame();
      continue;
    }
    state_.right_answer_pending = false;
    --state_.steps_left;
    if (state_.steps_left == 0) events_.steps_over.emit({});
    while (state_.is_cube_rolling) co_await ks::wait_end_of_frame();
    start_routine(roll());
    state_.question_step = state_.steps_left;
    fade_background();
    co_await ks::wait_end_of_frame();
  }
}

ks::Routine RunController::roll() {
  ks::Random& rnd = engine().random();
  state_.is_cube_rolling = true;
  if (state_.steps_left <= 0) {
    // The last roll: no new question; the answer key and the judge buttons go.
    events_.questions_over.emit({state_.answer_key ? state_.shown_answer_key_number : -1});
    for (ks::ObjRef& b : answer_buttons)
      if (b) scale_tween_of(*b).play(true, true, false);
  } else {
    // The next question; the answer key always comes from the other half of 0..67.
    state_.answer_key_number = next_answer_key(state_.answer_key_number, rnd);
    if (state_.answer_key_number != state_.shown_answer_key_number) {
      const int previous = state_.answer_key ? state_.shown_answer_key_number : -1;
      state_.answer_key = state_.keys.at(static_cast<std::size_t>(state_.answer_key_number));
      events_.question_put.emit({state_.answer_key_number, previous});
      state_.shown_answer_key_number = state_.answer_key_number;
    }
    state_.cube_key_number = cube_number_for(state_.answer_key_number, rnd);
    show_face(hero_cube_renderer, state_.cube_key_number);
  }
  start_routine(update_milestones(static_cast<int>(std::trunc(hero_cube->position().x))));
  // The cube hangs from the pivot placed on its lower +x edge.
  cube_pivot->set_position(
      hero_cube->child(static_cast<std::size_t>(state_.roll_pivot)).position());
  state_.roll_pivot = state_.roll_pivot < 3 ? state_.roll_pivot + 1 : 0;
  hero_cube->set_parent(cube_pivot.get(), true);
  events_.roll_started.emit({});
  // The judge buttons may swap places.
  const bool keep = buttons_keep_places(rnd);
  ks::Vec3 aim[2] = {answer_button_slots.at(keep ? 0 : 1)->position(),
                     answer_button_slots.at(keep ? 1 : 0)->position()};
  float angle_left = 90;
  const float T = rnd.range(kRollSecondsShortest, kRollSecondsLongest);
  state_.roll_duration = T;
  float t = T;
  while (t > 0) {
    const float dt = engine().delta_time();
    const float d = angle_left * dt / t;
    angle_left -= d;
    cube_pivot->rotate_local({0, 0, 1}, -d);
    if (state_.steps_left > 0) {
      const float p = std::clamp((T - t) / T, 0.0f, 1.0f);
      for (std::size_t i = 0; i < 2 && i < answer_buttons.size(); ++i) {
        if (!answer_buttons[i]) continue;
        ks::GameObject& b = *answer_buttons[i];
        b.set_position(b.position() + (aim[i] - b.position()) * p);
      }
    }
    t -= dt;
    co_await ks::wait_end_of_frame();
  }
  cube_pivot->set_local_rotation(ks::euler_degrees({0, 0, -90}));
  hero_cube->set_parent(nullptr, true);
  hero_cube->set_local_scale({1, 1, 1});
  hero_cube->set_position({std::trunc(hero_cube->position().x), 0, 0});
  play_fx(engine(), Fx::landing);
  co_await ks::wait_end_of_frame();
  cube_pivot->set_local_rotation(ks::identity_rotation());
  ++state_.rolls;
  events_.roll_ended.emit({state_.rolls});
  const ks::Vec3 c = hero_cube->position();
  const ks::Vec3 f = floor->position();
  floor->set_position({c.x, f.y, f.z});
  key_focus_root->set_position({c.x, c.y, key_focus_root->position().z});
  state_.is_cube_rolling = false;
}

ks::Routine RunController::update_milestones(int posx) {
  // The win flag stands at the goal once fewer than kFlagSteps steps remain.
  if (flag_stands(state_.steps_left) && !win_flag->active_self()) {
    win_flag->set_active(true);
    const int n = flag_distance(state_.steps_left, posx >= 0);
    win_flag->set_position(hero_cube->position() + ks::Vec3(1, 0, 0) * static_cast<float>(n));
  }
  // The new count pops up where the cube lands, the old one shrinks where it was.
  ks::Text3D& label0 = *milestone_labels.at(0);
  ks::Text3D& label1 = *milestone_labels.at(1);
  label0.object().set_local_scale({0, 0, 0});
  if (!label1.text.empty()) label1.object().set_local_scale({1, 1, 1});
  for (int i = 0; i < 2; ++i) {
    ks::Text3D& label = i == 0 ? label0 : label1;
    label.object().set_position({static_cast<float>(posx + 1 - i), -1, 0});
    const int n = state_.steps_left + i;
    label.set_text(n >= 1 ? std::to_string(n) : "^_^");
  }
  // Both labels ease to their sizes for 0.4 s.
  float time_left = 0.4f;
  do {
    const float dt = engine().delta_time();
    time_left -= dt;
    label0.object().set_local_scale(
        ks::move_towards(label0.object().local_scale(), ks::Vec3(1), ks::smooth_fraction(10, dt)));
    label1.object().set_local_scale(
        ks::move_towards(label1.object().local_scale(), ks::Vec3(0), ks::smooth_fraction(10, dt)));
    co_await ks::wait_end_of_frame();
  } while (time_left > 0);
  // They end at their sizes; the label of no step left ends the run.
  label0.object().set_local_scale({1, 1, 1});
  label1.object().set_local_scale({0, 0, 0});
  if (state_.steps_left == 0) start_end_of_run();
}

void RunController::start_judging() {
  // One press: the button stays pressable while it shrinks, and a second press would make a
  // second row of hearts whose first is never removed.
  if (state_.judging_started) return;
  state_.judging_started = true;
  events_.judging_started.emit({});
  // The first time a player judges: one line on what to do, until the first answer.
  if (ks::prefs(engine()).get_int(kJudgeHintSeen) == 0 && guide_text) {
    if (auto* t = guide_text->get<ks::Text>()) {
      t->set_text_id(kJudgeHint);
      guide_text->set_active(true);
      showing_hint_ = true;
    }
  }
}

void RunController::end_hint() {
  if (!showing_hint_) return;
  showing_hint_ = false;
  ks::prefs(engine()).set_int(kJudgeHintSeen, 1);
  if (guide_text) {
    if (auto* t = guide_text->get<ks::Text>()) t->set_text(guide_line_);
    guide_text->set_active(false);
  }
}

void RunController::judge_answer(bool is_same) {
  // Answers count only while the cube stands still and the current step's question is up
  // (and never after the steps have run out).
  if (state_.question_step != state_.steps_left || state_.is_cube_rolling || state_.steps_left <= 0)
    return;
  end_hint();
  const bool right = answer_is_right(state_.cube_key_number, state_.answer_key_number, is_same);
  play_fx(engine(), right ? Fx::right : Fx::wrong);
  if (right) state_.right_answer_pending = true;
  // A wrong answer costs the heart a bird is flying at; the keys react either way.
  events_.answered.emit({right});
  if (!right) board_camera->background_color = wrong_answer_background;
}

void RunController::start_end_of_run() {
  if (end_of_run_started_) return;
  end_of_run_started_ = true;
  start_routine(call_keys_back());
}

ks::Routine RunController::call_keys_back() {
  if (combo_text) combo_text->text = "";
  slide_square_view(true);
  state_.can_roll = false;
  events_.run_ended.emit({});
  // The keys go back strictly one after another.
  for (std::size_t i = 0; i < state_.keys.size(); ++i) {
    board_camera->background_color =
        ks::move_towards(board_camera->background_color, ks::Color{0, 0, 0, 1},
                         ks::smooth_fraction(1, engine().delta_time()));
    state_.key_is_back = false;
    if (!state_.keys[i]) continue;
    events_.key_called_back.emit({static_cast<int>(i)});
    while (!state_.key_is_back) co_await ks::wait_end_of_frame();
  }
  board_camera->background_color = {0, 0, 0, 1};
  start_routine(choose_key());
}

void RunController::end_run_by_ad_click() {
  state_.steps_left = 0;
  events_.questions_over.emit({state_.answer_key ? state_.shown_answer_key_number : -1});
  for (ks::ObjRef& b : answer_buttons)
    if (b) scale_tween_of(*b).play(true, true, false);
  // The bird flies off and the keyboard's hue steps on.
  events_.ended_by_ad.emit({});
  // The cube stands where it is.
  hero_cube->set_parent(nullptr, true);
  hero_cube->set_local_scale({1, 1, 1});
  const float x = std::trunc(hero_cube->position().x);
  hero_cube->set_position({x, 0, 0});
  const ks::Vec3 f = floor->position();
  floor->set_position({x, f.y, f.z});
  key_focus_root->set_position({x, 0, key_focus_root->position().z});
  if (!win_flag->active_self()) {
    win_flag->set_active(true);
    win_flag->set_position(hero_cube->position() + ks::Vec3(x >= 0 ? 1.0f : 0.0f, 0, 0));
  }
  for (ks::ObjRef& b : answer_buttons)
    if (b) b->set_active(false);
  start_end_of_run();
}

float waiting_size_for_wide(int W, int H) {
  const BodySize body = keyboard_body();
  const float aspect = static_cast<float>(std::max(1, W)) / static_cast<float>(std::max(1, H));
  // Half the view's height: the board across most of the width, and within the upper part
  // of the height, clear of the start button.
  return std::max(body.width * kWaitingWidthMargin / (2 * aspect),
                  body.height / (2 * kWaitingHeightShare));
}

float choosing_distance(float body_width, float body_height, float fov_degrees, float aspect) {
  const float half = std::tan(glm::radians(fov_degrees) * 0.5f);
  // The board with a little margin fills the window's width, and its height stays within
  // the middle of the window, clear of the guide line at the top.
  const float for_width = body_width * kChoosingWidthMargin / (2 * half * aspect);
  const float for_height = body_height / (2 * half * kChoosingHeightShare);
  return std::max(for_width, for_height);
}

std::string key_display_name(ks::Engine& engine, int key_number) {
  if (key_number == kBodyKey) return engine.strings().text("body_name");
  if (key_number < 0 || key_number >= kCollectableKeys) return "";
  const KeyPlace place = key_place(key_number);
  std::string name = place.legend.empty() ? place.id : place.legend;
  std::replace(name.begin(), name.end(), '\n', ' ');
  return name;
}

ks::Routine RunController::choose_key() {
  if (auto* camera = scene().find_component<CameraFollow>()) camera->following = false;
  hero_cube->set_active(false);
  floor->set_active(false);
  // The goal's props stand between the camera and the board: they go with the cube.
  if (win_flag) win_flag->set_active(false);
  for (const ks::Ref<ks::Text3D>& label : milestone_labels)
    if (label) label->object().set_active(false);
  // (A first-run hint that no answer ended gives the guide line back.)
  showing_hint_ = false;
  if (guide_text) guide_text->set_active(true);
  ks::Text* guide = guide_text ? guide_text->get<ks::Text>() : nullptr;
  if (guide != nullptr) guide->set_text(guide_line_);
  const std::string guide_line = guide_line_;
  const ks::ObjRef camera_rig = square_camera->object().parent();
  ks::GameObject& target = scene().create_object("pan_target");
  target.set_position(camera_rig->position());
  const ks::ObjRef pan = target;
  pan_target = target;
  bool has_chosen = false;
  float rig_z = camera_rig->position().z;
  ks::PinchPan fingers;
  ks::Vec3 highlighted_position(0), highlighted_scale(0);
  ks::Color highlighted_color{1, 1, 1, 1};
  ks::ObjRef pressed_on = scene().create_object("pressed_on");
  ks::ObjRef selected = object();
  const ks::ObjRef highlight_holder = object();
  ks::Input* input = engine().backend<ks::Input>();
  ks::Physics* physics = engine().backend<ks::Physics>();
  // The UI camera hangs in front of the body: its distance to the board follows the body's z.
  const float cam_offset_z = board_camera->object().local_position().z;
  const BodySize body = keyboard_body();
  // The body's z for a camera `distance` in front of the board.
  auto rig_z_for = [&](float distance) { return keyboard->position().z - distance - cam_offset_z; };
  auto distance_of = [&](float rig_z) { return keyboard->position().z - (rig_z + cam_offset_z); };
  auto framed_distance = [&] {
    return choosing_distance(body.width, body.height, board_camera->field_of_view,
                             board_camera->aspect());
  };
  // The board framed: the body glides to face its centre at the framing distance.
  {
    const ks::Vec3 k = keyboard->position();
    target.set_position({k.x, k.y, camera_rig->position().z});
    rig_z = rig_z_for(framed_distance());
  }
  ks::Vec3 keyboard_was = keyboard->position();
  int screen_w = engine().screen_width(), screen_h = engine().screen_height();

  auto put_back = [&] {
    if (highlight_holder->child_count() == 0) return;
    ks::GameObject& o = highlight_holder->child(0);
    o.set_position(highlighted_position);
    o.set_local_scale(highlighted_scale);
    if (auto* r = o.get_in_children<ks::MeshRenderer>()) r->mat().color = highlighted_color;
    o.set_parent(nullptr, true);
    if (guide != nullptr) guide->set_text(guide_line);
  };
  auto something_highlighted = [&] { return highlight_holder->child_count() > 0; };
  auto key_number_of = [&](const ks::GameObject& o) {
    if (o.name() == state_.keyboard_body_name) return kBodyKey;
    const std::string& name = o.name();
    int k = -1;
    const std::string head = name.substr(0, name.find('_'));
    std::from_chars(head.data(), head.data() + head.size(), k);
    return k;
  };
  // The key or the keyboard body under a screen point; nullptr for nothing or anything else
  // (`hit` says whether the ray hit at all).
  auto pick = [&](ks::Vec2 p, bool& hit) -> ks::GameObject* {
    hit = false;
    if (physics == nullptr) return nullptr;
    const auto h = physics->raycast(board_camera->screen_point_to_ray(p));
    if (!h || h->object == nullptr) return nullptr;
    hit = true;
    if (h->object->compare_tag("key0") || h->object->name() == state_.keyboard_body_name)
      return h->object;
    return nullptr;
  };
  auto choose = [&](ks::GameObject& o) {
    ks::PrefStore& store = ks::prefs(engine());
    if (o.compare_tag("key0")) {
      const int k = key_number_of(o);
      if (k < 0 || k >= kCollectableKeys) return;
      if (!is_collected(store, k, state_.keyboard_num_str)) {
        const int c = store.get_int(std::string(kNowCollectingKeyNum) + state_.keyboard_num_str);
        state_.now_collecting_key_num = c <= 0 ? 1 : c;
      }
      collect_key(store, k, state_.keyboard_num_str);
      has_chosen = true;
    } else if (o.name() == state_.keyboard_body_name) {
      collect_key(store, kBodyKey, state_.keyboard_num_str);
      has_chosen = true;
    }
  };
  // The point of the board's plane seen at a screen point.
  auto board_point = [&](ks::Vec2 p) -> std::optional<ks::Vec3> {
    const ks::Ray r = board_camera->screen_point_to_ray(p);
    if (std::abs(r.direction.z) < 1e-6f) return std::nullopt;
    const float t = (keyboard->position().z - r.origin.z) / r.direction.z;
    if (t <= 0) return std::nullopt;
    return r.origin + r.direction * t;
  };

  for (;;) {
    if (has_chosen) {
      play_fx(engine(), Fx::key_chosen);
      switch_mask_panel(true);
      co_return;
    }
    // The view follows the board while it still glides to the goal, and is framed again
    // when the window changes its shape.
    const ks::Vec3 k_now = keyboard->position();
    pan->set_position(pan->position() +
                      ks::Vec3(k_now.x - keyboard_was.x, k_now.y - keyboard_was.y, 0));
    keyboard_was = k_now;
    if (engine().screen_width() != screen_w || engine().screen_height() != screen_h) {
      screen_w = engine().screen_width();
      screen_h = engine().screen_height();
      pan->set_position({k_now.x, k_now.y, camera_rig->position().z});
      rig_z = rig_z_for(framed_distance());
    }
    const int touches = input != nullptr ? input->touch_count() : 0;
    if (touches >= 2) {
      // Two fingers pan and zoom; the highlighted key goes back first.
      put_back();
      fingers.update(input->touches());
      if (fingers.started()) {
        // The gesture starts from where the body is, so it does not move the view by itself.
        pan->set_position(camera_rig->position());
        rig_z = camera_rig->position().z;
      }
      const float d = fingers.spread();
      const float before = fingers.previous_spread();
      // A pinch scales the distance to the board by the fingers' spread, about the point
      // between them: what is under the fingers stays under them.
      const float framed = framed_distance();
      const float now = distance_of(rig_z);
      float wanted = now;
      if (d > 1 && before > 1) wanted = now * before / d;
      wanted = std::clamp(wanted, framed * kChoosingNearest, framed * kChoosingFarthest);
      const ks::Vec2 centre = fingers.midpoint();
      ks::Vec3 p = pan->position();
      if (wanted != now && now > 0) {
        if (const auto at = board_point(centre)) {
          const float f = 1 - wanted / now;
          p.x += (at->x - p.x) * f;
          p.y += (at->y - p.y) * f;
        }
      }
      rig_z = rig_z_for(wanted);
      // A drag moves the board with the fingers: pixels to units at the board's distance.
      const float per_pixel = 2 * wanted *
                              std::tan(glm::radians(board_camera->field_of_view) * 0.5f) /
                              static_cast<float>(std::max(1, engine().screen_height()));
      const ks::Vec2 a = fingers.pan();
      p.x -= a.x * per_pixel;
      p.y -= a.y * per_pixel;
      pan->set_position(p);
    } else if (touches == 1) {
      const ks::Touch& t0 = input->touch(0);
      if (t0.phase == ks::TouchPhase::began) {
        bool hit = false;
        if (ks::GameObject* o = pick(t0.position, hit)) {
          pressed_on = *o;
        } else if (!hit && something_highlighted()) {
          put_back();
          pressed_on = pan;
        }
      } else if (t0.phase == ks::TouchPhase::ended) {
        bool hit = false;
        ks::GameObject* o = pick(t0.position, hit);
        if (o != nullptr && pressed_on.get() == o) {
          if (selected.get() == o) {
            choose(*o);
          } else {
            // Highlight: raised 2 units toward the camera, enlarged by a tenth, tinted in
            // the title's yellow, and named in the guide line's place.
            put_back();
            selected = *o;
            o->set_parent(highlight_holder.get(), true);
            highlighted_scale = o->local_scale();
            highlighted_position = o->position();
            // It rises along the line of sight, so it stays where the finger is and a
            // near camera does not push it off the window's edge.
            const ks::Vec3 eye = board_camera->object().position();
            const float raised_z = keyboard->position().z - 2;
            const float along = std::abs(highlighted_position.z - eye.z) > 1e-4f
                                    ? (raised_z - eye.z) / (highlighted_position.z - eye.z)
                                    : 1.0f;
            o->set_position({eye.x + (highlighted_position.x - eye.x) * along,
                             eye.y + (highlighted_position.y - eye.y) * along, raised_z});
            o->set_local_scale(highlighted_scale * 1.1f);
            play_fx(engine(), Fx::key_highlighted);
            if (auto* r = o->get_in_children<ks::MeshRenderer>()) {
              highlighted_color = r->mat().color;
              r->mat().color = kHighlightColor;
            }
            if (guide != nullptr) guide->set_text(key_display_name(engine(), key_number_of(*o)));
          }
        } else {
          selected = object();
          put_back();
        }
        pressed_on = pan;
      }
    }
    camera_rig->set_position(ks::move_towards(camera_rig->position(),
                                              {pan->position().x, pan->position().y, rig_z},
                                              ks::smooth_fraction(5, engine().delta_time())));
    co_await ks::wait_end_of_frame();
  }
}

void register_run(ks::Engine& engine) {
  engine.register_component<RunController>("RunController")
      .settings(KS_FIELDS(RunController, hero_cube, cube_pivot, floor, key_focus_root, board_camera,
                          square_camera, wrong_answer_background, combo_text, milestone_labels,
                          mask_panel_trans, guide_text, keyboard, win_flag, start_buttons,
                          hero_cube_renderer, start_judging_button, answer_buttons,
                          answer_button_slots))
      .states(KS_FIELDS(RunController, m_Tex_Collector))
      .states_in(
          &RunController::state_,
          KS_FIELDS(RunState, steps_left, now_collecting_key_num, keyboard_num_str,
                    keyboard_body_name, keys_group, birds_and_hearts, keys, start_armed, started,
                    keys_swarm, judging_started, cube_key_number, answer_key_number,
                    shown_answer_key_number, answer_key, question_step, right_answer_pending,
                    can_roll, is_cube_rolling, roll_duration, roll_pivot, rolls, dark_flash_time,
                    bright_flash_time, hue_step_pending, key_is_back, waiting_zoom))
      .methods(KS_FIELDS(RunController, press_start, switch_mask_panel, slide_square_view,
                         resume_after_ad, start_judging, judge_answer, keys_back_to_keyboard,
                         end_run_by_ad_click));
}

}  // namespace game
