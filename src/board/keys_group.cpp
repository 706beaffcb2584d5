/*
 * Builds the keys over many frames and then steers them as a swarm through events from the run.
 * start() subscribes first and starts build_keys(), which fills keys_ and key_renderers in
 * key-number order, so a key's number is also its index. When the swarm starts, colour_cycle()
 * sets colour_cycle_on, and that flag also lets update() move the focus point. Answers set a flash
 * time that the cycle counts down, and every change to the flashes or the pending hue step is
 * passed to the run through tell_tint(). The end of the run clears the flag, which stops both the
 * cycle and the focus.
 */
#include "board/keys_group.h"

#include <climits>

#include "board/board_key.h"
#include "keyboard/keyboard_layout.h"
#include "platform/persistence.h"
#include "progress/progress.h"
#include "progress/stock_faces.h"
#include "run/run_view.h"

namespace game {

namespace {
// Distance in the x-y plane only, as the colour rings spread around the cube.
float planar_distance(ks::Vec3 a, ks::Vec3 b) {
  return glm::length(ks::Vec2(a.x - b.x, a.y - b.y));
}
}  // namespace

void KeysGroup::start() {
  keyboard_num_str = current_suffix(ks::prefs(engine()), engine().log());
  run = scene().find_component<RunView>();
  if (run) follow_the_run();
  if (keyboard_obj) keyboard_obj->set_name("keyboard" + keyboard_num_str);
  if (focus_point) focus_height = focus_point->local_position().y;
  start_routine(build_keys());
  compute_focus_speed();
}

// At dt = 0.02 this gives 50 frames a second, a period of 2000 frames and a depth step of 20 /
// 2000 = 0.01.
void KeysGroup::compute_focus_speed() {
  // Frames in 40 seconds at the current frame rate. A frame time of 0 (paused, or the very
  // first frame) would divide by zero: the target frame rate stands in for it.
  const float dt = engine().delta_time();
  int fps = 0;
  if (dt > 0) {
    // Capped so that 40 seconds of frames fit an int at any frame time, however small.
    constexpr int kMaxFps = INT_MAX / 40;
    // For a tiny dt the quotient can exceed the int range or become infinite, and converting such
    // a float to int is undefined, so the comparison is made in float first.
    const float per_second = 1.0f / dt;
    fps = per_second < static_cast<float>(kMaxFps) ? static_cast<int>(per_second) : kMaxFps;
  } else {
    fps = engine().target_frame_rate() > 0 ? engine().target_frame_rate() : 60;
  }
  // A frame longer than a second truncates fps to 0; the lower bound of 1 keeps the next line from
  // dividing by zero.
  focus_period_frames = std::max(1, fps * 40);
  focus_depth_per_frame = 20.0f / static_cast<float>(focus_period_frames);
}

ks::Routine KeysGroup::build_keys() {
  co_await ks::wait_end_of_frame();
  while (run && run->mask_panel_shown()) co_await ks::wait_end_of_frame();

  ks::Persistence& store = ks::persistence(engine());
  auto* stock_faces = scene().find_component<StockFaces>();
  // The body's painted face, when the player has chosen it before.
  if (keyboard_obj && collected_flag(store.prefs(), kBodyKey, keyboard_num_str) == 1 &&
      stock_faces != nullptr)
    if (auto* rend = keyboard_obj->get<ks::MeshRenderer>())
      rend->mat().main_texture =
          load_key_image(store.folder(), kBodyKey, keyboard_num_str, stock_faces->texture(kBodyKey),
                         engine().log(), engine().textures());

  for (int k = 0; k < kCollectableKeys; ++k) {
    ks::GameObject& root = scene().instantiate(*key_root_template, &object());
    root.set_name(std::to_string(k) + "_key_root");
    // Both loops take their places from the children of keys_pos_obj, so it needs one child for
    // each collectable key, in key-number order.
    root.set_local_position(keys_pos_obj->child(static_cast<std::size_t>(k)).local_position());
    root.set_local_euler({0, 180, 0});
    co_await ks::wait_end_of_frame();
  }
  for (int n = 0; n < kCollectableKeys; ++n) {
    // The first kStandardKeyCount keys share one template. Later ones have their own: key
    // kStandardKeyCount + 2 uses entry 2 of the list, and at() throws if the list is too short.
    const ks::GameObject& tmpl =
        n < kStandardKeyCount
            ? *key0_obj
            : *from_left_to_right_keys_objs.at(static_cast<std::size_t>(n - kStandardKeyCount));
    ks::GameObject& key = scene().instantiate(tmpl, &object());
    // BoardKey reads its number from this name, so the name is set before the component is added.
    key.set_name(std::to_string(n) + "_key");
    key.set_local_position(keys_pos_obj->child(static_cast<std::size_t>(n)).local_position());
    keys_.push_back(&key.add<BoardKey>());
    if (run) run->events().key_built.emit({key});
    // The entry may be null when the key has no mesh renderer, so each pass of the colour cycle
    // tests it.
    key_renderers.push_back(key.get_in_children<ks::MeshRenderer>());
    co_await ks::wait_end_of_frame();
  }
  co_await ks::wait_end_of_frame();
  if (run) run->events().keys_ready.emit({});
}

void KeysGroup::follow_the_run() {
  RunEvents& events = run->events();
  events.part_joined.emit({RunPart::keys_group, object()});
  events.swarm_started.subscribe(*this, [this](const SwarmStarted&) { start_colour_cycle(); });
  events.question_put.subscribe(*this, [this](const QuestionPut& q) {
    // The old answer is released before the new one is taken, so if both numbers are the same the
    // key still ends up as the answer.
    if (BoardKey* before = key(q.previous_answer_key)) before->set_answer(false);
    if (BoardKey* now = key(q.answer_key)) {
      now->set_answer(true);
      show_face(*now, q.answer_key);
    }
  });
  events.questions_over.subscribe(*this, [this](const QuestionsOver& q) {
    if (BoardKey* k = key(q.answer_key)) k->set_answer(false);
  });
  events.answered.subscribe(*this,
                            [this](const Answered& a) { start_routine(keys_react(a.right)); });
  events.roll_ended.subscribe(*this, [this](const RollEnded&) { step_hue(); });
  events.ended_by_ad.subscribe(*this, [this](const EndedByAd&) { step_hue(); });
  events.run_ended.subscribe(*this, [this](const RunEnded&) {
    // Disabling the component halts the focus at once; the colour cycle is a coroutine and ends
    // itself when it next sees the cleared flag.
    set_enabled(false);
    colour_cycle_on = false;
  });
  events.key_called_back.subscribe(*this, [this](const KeyCalledBack& c) {
    if (BoardKey* k = key(c.key)) k->go_back();
  });
}

// Gives null for a negative number and for a key that is not built yet, so callers test the
// result.
BoardKey* KeysGroup::key(int number) const {
  if (number < 0 || static_cast<std::size_t>(number) >= keys_.size()) return nullptr;
  return keys_[static_cast<std::size_t>(number)].get();
}

void KeysGroup::show_face(BoardKey& k, int number) {
  auto* stock_faces = scene().find_component<StockFaces>();
  if (k.renderer && stock_faces != nullptr)
    k.renderer->mat().main_texture = stock_faces->texture(number);
}

void KeysGroup::tell_tint() {
  if (run)
    run->events().keyboard_tint.emit({dark_flash_time_, bright_flash_time_, hue_step_pending_});
}

void KeysGroup::flash(bool right_answer) {
  (right_answer ? bright_flash_time_ : dark_flash_time_) =
      right_answer ? kBrightFlashSeconds : kDarkFlashSeconds;
  tell_tint();
}

// Only marks the step. base_hue itself moves in the cycle's normal pass, so a dark flash delays
// the step.
void KeysGroup::step_hue() {
  hue_step_pending_ = true;
  tell_tint();
}

ks::Routine KeysGroup::keys_react(bool is_right) {
  flash(is_right);
  // A right answer spins the swarm faster for a while.
  if (is_right) focus_spin_speed = 1.5f;
  // The centre is the mean position of the existing keys, taken once before the ripple, so each
  // key reacts to the same point even though the others have moved meanwhile.
  ks::Vec3 center_pos(0);
  int n = 0;
  for (const auto& k : keys_) {
    if (!k) continue;
    center_pos += k->object().position();
    ++n;
  }
  if (n > 0) center_pos /= static_cast<float>(n);
  co_await ks::wait_end_of_frame();
  // One key per frame: the reaction ripples through the keyboard in key-number order.
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    // An index stays valid if build_keys() appends to keys_ while this routine waits; an iterator
    // might not.
    if (keys_[i]) keys_[i]->react_to_answer(is_right, center_pos);
    co_await ks::wait_end_of_frame();
  }
}

void KeysGroup::move_focus() {
  const int S = std::max(1, focus_period_frames);
  const int f = static_cast<int>(engine().frame_count() % static_cast<std::uint64_t>(S));
  if (f == S - 1) focus_moving_out = !focus_moving_out;
  const int p = focus_moving_out ? f : S - f;
  // p lies between 0 and S, so the depth a runs from 10 to 30 and the height h from 3 to 11. With
  // S = 2000 and a step of 0.01, p = 1000 gives a = 20 and h = 7.
  const float a = focus_depth_per_frame * static_cast<float>(p) + 10;
  const float h = (a - 10) * 0.4f + 3;
  focus_height = h;
  focus_point->set_local_position({0, h, a});
  const float dt = engine().delta_time();
  // The boost of 1.5 after a right answer fades by 0.1 a second, so it is gone after about five
  // seconds.
  if (focus_spin_speed > 1) focus_spin_speed -= 0.1f * dt;
  // h - 30 stays negative, from -27 to -19, so the root turns one way throughout and slows down as
  // the focus moves out.
  focus_root->rotate_local({0, 0, 1}, dt * (h - 30) * focus_spin_speed * 1.25f);
}

ks::Routine KeysGroup::colour_cycle() {
  // Measured again because the frame rate at the start of the swarm can differ from the one
  // start() saw.
  compute_focus_speed();
  colour_cycle_on = true;
  base_hue = engine().random().range(0.0f, 1.0f);
  for (;;) {
    if (!colour_cycle_on) co_return;
    const float dt = engine().delta_time();
    const ks::Vec3 cube = hero_cube->position();
    // The dark flash is tested first, so if both times are running the bright one waits until the
    // dark one is over.
    if (dark_flash_time_ > 0) {
      // The dark flash after a wrong answer.
      dark_flash_time_ -= dt;
      tell_tint();
      for (auto& r : key_renderers)
        if (r) r->mat().color = ks::move_towards(r->mat().color, {0, 0, 0, 1}, dt * 8);
    } else if (bright_flash_time_ > 0) {
      // The bright flash after a right answer: one hue for every key.
      bright_flash_time_ -= dt;
      for (auto& r : key_renderers) {
        if (!r) continue;
        const ks::Vec3 pos = r->object().position();
        const float d = planar_distance(pos, cube);
        // Brightness falls with distance from the cube: d = 10 gives 0.85 - 0.2 = 0.65, and the
        // floor of 0.1 keeps far keys from going black.
        const float V = std::max(0.85f - 0.02f * d, 0.1f);
        const float S = std::clamp(0.1f * V + 0.65f - 0.01f * (pos.z - 10), 0.1f, 0.8f);
        const float H = ks::frac(base_hue + 0.3f);
        r->mat().color = ks::move_towards(r->mat().color, ks::hsv_to_rgb(H, S, V), dt * 8);
      }
      // A hue step still pending when the bright flash runs is dropped here.
      hue_step_pending_ = false;
      tell_tint();
    } else {
      // The normal tint: hue rings around the cube.
      for (auto& r : key_renderers) {
        if (!r) continue;
        const ks::Vec3 pos = r->object().position();
        const float d = planar_distance(pos, cube);
        // The hue goes once round the circle every 50 units. With base_hue = 0.9, a key at d = 10
        // gets frac(0.2 + 0.9) = 0.1.
        const float H = ks::frac(d * 0.02f + base_hue);
        const float V = std::max(0.9f - 0.015f * d, 0.1f);
        // Keys deeper than z = 10 lose saturation: at z = 20 and V = 0.75 this is 0.075 + 0.8 -
        // 0.1 = 0.775.
        const float S = std::clamp(0.1f * V + 0.8f - 0.01f * (pos.z - 10), 0.1f, 0.9f);
        r->mat().color = ks::move_towards(r->mat().color, ks::hsv_to_rgb(H, S, V), dt * 5);
      }
      if (hue_step_pending_) {
        hue_step_pending_ = false;
        tell_tint();
        // frac() wraps the hue back into 0..1; a full circle takes a little over 41 steps.
        base_hue = ks::frac(base_hue + 0.024317f);
      }
    }
    // Two waits make the cycle tint the keys every second frame, while update() moves the focus on
    // each one.
    co_await ks::wait_end_of_frame();
    co_await ks::wait_end_of_frame();
  }
}

void register_board(ks::Engine& engine) {
  engine.register_component<KeysGroup>("KeysGroup")
      .settings(KS_FIELDS(KeysGroup, key0_obj, from_left_to_right_keys_objs, key_root_template,
                          keys_pos_obj, focus_root, focus_point, focus_period_frames,
                          focus_depth_per_frame, focus_height, focus_moving_out, focus_spin_speed,
                          colour_cycle_on, hero_cube, keyboard_obj))
      .states(KS_FIELDS(KeysGroup, run, key_renderers, keyboard_num_str, base_hue));
  register_board_key(engine);
}

}  // namespace game
