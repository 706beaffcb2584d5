/*
 * Coroutines move the key from one phase to the next by setting flags, and the per-frame hooks act
 * on those flags. start() gathers references and the home pose and settles the key's own face,
 * then wait_to_swarm() polls the run until the key may leave its parent and become a dynamic body.
 * From there update() decides when the pull is on and fixed_update() applies it, while
 * is_answer_key hands the motion to update(). reaction() and fly_back() clear pulled while they
 * steer the key themselves. fly_back() relies on home_parent, which wait_to_swarm() saves.
 */
#include "board/board_key.h"

#include <charconv>

#include "platform/persistence.h"
#include "progress/progress.h"
#include "progress/stock_faces.h"
#include "run/run_view.h"

namespace game {

// from_chars leaves n untouched when the head does not begin with a number or the number
// overflows, so such a name gives -1. "12_key" gives 12; without an underscore find() returns npos
// and the whole name is parsed.
int BoardKey::key_number() const {
  const std::string& name = object().name();
  const std::string head = name.substr(0, name.find('_'));
  int n = -1;
  std::from_chars(head.data(), head.data() + head.size(), n);
  return n;
}

void BoardKey::show(const ks::TexturePtr& tex) {
  if (renderer) renderer->mat().main_texture = tex;
}

void BoardKey::start() {
  renderer = object().get_in_children<ks::MeshRenderer>();
  run_ = scene().find_component<RunView>();
  if (run_) hero_cube = run_->hero_cube_object();
  // The run controller has read (and checked) the current set before any key exists.
  keyboard_num_str =
      run_ ? run_->keyboard_suffix() : current_suffix(ks::prefs(engine()), engine().log());
  pull_period = engine().random().range(10, 20);
  focus_point = scene().find_with_tag("key_focus");
  body = object().get<ks::Rigidbody>();
  home_position = object().local_position();
  home_rotation = object().local_rotation();
  // Taken before load_face() can replace the texture: the swarm, set_answer() and a missing stock
  // template all fall back on this face.
  plain_face = renderer ? renderer->mat().main_texture : nullptr;
  if (collected_flag(ks::prefs(engine()), key_number(), keyboard_num_str) == 1) {
    start_routine(load_face());
  } else {
    own_face = plain_face;
    start_routine(wait_to_swarm());
  }
}

ks::Routine BoardKey::load_face() {
  const int n = key_number();
  auto* stock_faces = scene().find_component<StockFaces>();
  const ks::TexturePtr templ = stock_faces != nullptr ? stock_faces->texture(n) : nullptr;
  co_await ks::wait_end_of_frame();
  ks::Persistence& p = ks::persistence(engine());
  own_face = templ ? load_key_image(p.folder(), n, keyboard_num_str, templ, engine().log(),
                                    engine().textures())
                   : plain_face;
  show(own_face);
  // Started only after own_face is shown, so a late load cannot cover the plain face the key wears
  // in flight.
  start_routine(wait_to_swarm());
}

ks::Routine BoardKey::wait_to_swarm() {
  while (!run_ || !run_->keys_swarm()) co_await ks::wait_end_of_frame();
  // No key shows which key it is while it flies.
  if (!is_answer_key) show(plain_face);
  // Saved before the parent is cleared, because home_position and home_rotation are local to it
  // and fly_back() restores it.
  home_parent = object().parent();
  object().set_parent(nullptr, true);
  if (body) body->set_kinematic(false);
  pulled = true;
}

void BoardKey::update() {
  const float dt = engine().delta_time();
  if (is_answer_key) {
    if (!hero_cube) return;
    const ks::Vec3 aim = hero_cube->position() + ks::Vec3(0, 1.75f, 0);
    object().set_position(ks::move_towards(object().position(), aim, ks::smooth_fraction(3, dt)));
    object().set_rotation(
        ks::nlerp(object().rotation(), ks::euler_degrees({0, 180, 0}), ks::smooth_fraction(3, dt)));
    // pull_now keeps its last value on this path, so fixed_update() has to test is_answer_key
    // itself.
    return;
  }
  if (!pulled) return;
  // Bursts of up to four frames at irregular intervals: the period is redrawn from 40..79
  // at every frame whose counter is a multiple of it.
  const auto r = engine().frame_count() % static_cast<std::uint64_t>(std::max(1, pull_period));
  // With a period of 12, frame 24 gives r = 0 and turns the pull on; if the redraw yields 50,
  // frame 25 gives r = 25 and turns it off again.
  if (r > 3) {
    pull_now = false;
  } else {
    pull_now = true;
    if (r == 0) pull_period = engine().random().range(40, 80);
  }
}

void BoardKey::late_update() {
  // The colour cycle in KeysGroup tints this renderer like the others, so white is set again each
  // frame to keep the answer's face readable.
  if (is_answer_key && renderer) renderer->mat().color = {1, 1, 1, 1};
}

void BoardKey::fixed_update() {
  if (is_answer_key || !pull_now || !body || !focus_point) return;
  const ks::Vec3 v = focus_point->position() - object().position();
  const float len = glm::length(v);
  body->add_force(len > 0.00001f ? v / len * 100.0f : ks::Vec3(0));
}

void BoardKey::push_away(ks::GameObject& other) {
  // Below depth 1 a key pushes itself away from anything that is not another key.
  if (object().position().z >= 1 || other.compare_tag("key0") || !body) return;
  const ks::Vec3 v = object().position() - other.position();
  const float len = glm::length(v);
  if (len > 0.00001f) body->add_force(v / len * 200.0f);
}

void BoardKey::set_answer(bool is_answer) {
  is_answer_key = is_answer;
  if (is_answer) {
    if (body) body->set_kinematic(true);
    return;
  }
  if (body) {
    body->set_kinematic(false);
    // The upper bound is left out, so x is -10..9 and y is 5..9: the released key is thrown
    // upwards and towards lower z.
    const int x = engine().random().range(-10, 10);
    const int y = engine().random().range(5, 10);
    body->set_velocity({static_cast<float>(x), static_cast<float>(y), -15});
  }
  show(plain_face);
}

void BoardKey::react_to_answer(bool is_right, ks::Vec3 center_pos) {
  start_routine(reaction(is_right, center_pos));
}

ks::Routine BoardKey::reaction(bool is_right, ks::Vec3 center_pos) {
  pulled = false;
  float t = is_right ? engine().random().range(0.1f, 0.2f) : 0.1f;
  const float a = engine().random().range(25.0f, 40.0f);
  while (t > 0) {
    if (body && focus_point) {
      const ks::Vec3 pos = object().position();
      const ks::Vec3 to_focus = focus_point->position() - pos;
      // The squared distance is compared, so the limit is 100 units from the focus point.
      if (glm::dot(to_focus, to_focus) > 10000) {
        body->set_velocity({0, 0, 0});  // too far away: stopped dead
      } else if (is_right) {
        const float len = glm::length(to_focus);
        body->add_force(len > 0.00001f ? to_focus / len * a : ks::Vec3(0));
      } else {
        const ks::Vec3 to_center = center_pos - pos;
        const float len = glm::length(to_center);
        body->add_force(len > 0.00001f ? to_center / len * -80.0f : ks::Vec3(0));
      }
    }
    t -= engine().physics_step();
    co_await ks::wait_physics_step();
  }
  co_await ks::wait_end_of_frame();
  pulled = true;
}

void BoardKey::go_back() {
  start_routine(fly_back());
}

ks::Routine BoardKey::fly_back() {
  pulled = false;
  // update() returns early once pulled is false and would leave pull_now as it was, so
  // fixed_update() could go on pulling; both flags are cleared.
  pull_now = false;
  if (body) body->set_kinematic(true);
  object().set_parent(home_parent.get(), true);
  float T = 0.5f;
  bool told = false;
  const ks::Vec3 gather = home_position - ks::Vec3(0, 0, 10);
  while (T > 0) {
    const float dt = engine().delta_time();
    // T runs from 0.5 down to 0 towards the gather point, then up to 0.5 towards home. With dt =
    // 0.02 it reads 0.48, 0.46, 0.44, so key_returned goes out in the third frame, long before the
    // key is home.
    T -= dt;
    if (!told && T < 0.45f) {
      told = true;
      if (run_) run_->events().key_returned.emit({});
    }
    object().set_local_position(
        ks::move_towards(object().local_position(), gather, ks::smooth_fraction(6, dt)));
    object().set_local_rotation(
        ks::nlerp(object().local_rotation(), home_rotation, ks::smooth_fraction(6, dt)));
    co_await ks::wait_end_of_frame();
  }
  while (T < 0.5f) {
    const float dt = engine().delta_time();
    T += dt;
    object().set_local_position(
        ks::move_towards(object().local_position(), home_position, ks::smooth_fraction(8, dt)));
    object().set_local_rotation(
        ks::nlerp(object().local_rotation(), home_rotation, ks::smooth_fraction(6, dt)));
    co_await ks::wait_end_of_frame();
  }
  if (renderer) renderer->mat().color = {1, 1, 1, 1};
  show(own_face);
  // The smoothed moves only approach their target, so the exact home pose is set at the end.
  object().set_local_position(home_position);
  object().set_local_rotation(home_rotation);
  co_await ks::wait_end_of_frame();
}

void register_board_key(ks::Engine& engine) {
  engine.register_component<BoardKey>("BoardKey")
      .settings(KS_FIELDS(BoardKey, pull_period))
      .states(KS_FIELDS(BoardKey, plain_face, own_face, pulled, pull_now, focus_point, body,
                        home_position, home_rotation, home_parent, keyboard_num_str, hero_cube,
                        renderer, is_answer_key));
}

}  // namespace game
