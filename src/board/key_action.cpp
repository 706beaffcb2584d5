/*
 * A key's life runs as a chain of coroutines around a few shared flags. start() collects
 * references and the home pose, then goes through GetTexture() for a collected key or straight to
 * Can_Mag(), which waits for can_keys_mag on the Touch_Ctrl before it frees the body. While
 * can_mag_by is set, update() switches can_step_mag on and off, and fixed_update() turns that into
 * force. Be_Answer() takes the key out of this pull and lets update() place it by hand. The way
 * home ends the chain and reports back by writing a flag on the Touch_Ctrl.
 */
#include "board/key_action.h"

#include <charconv>

#include "platform/persistence.h"
#include "progress/progress.h"
#include "progress/stock_faces.h"
#include "run/touch_ctrl.h"

namespace game {

// A name such as "7_key" gives 7. When no number can be read, n keeps its starting value of -1.
int Key_Action::key_number() const {
  const std::string& name = object().name();
  const std::string head = name.substr(0, name.find('_'));
  int n = -1;
  std::from_chars(head.data(), head.data() + head.size(), n);
  return n;
}

void Key_Action::show(const ks::TexturePtr& tex) {
  if (rend) rend->mat().main_texture = tex;
}

void Key_Action::start() {
  rend = object().get_in_children<ks::MeshRenderer>();
  touch_ctrl_ = scene().find_component<Touch_Ctrl>();
  // With no Touch_Ctrl in the scene cube_trans stays empty, and update() then leaves an answer key
  // where it is.
  if (touch_ctrl_) cube_trans = touch_ctrl_->cube_trans;
  // The run controller has read (and checked) the current set before any key exists.
  keyboard_num_str = touch_ctrl_ ? touch_ctrl_->keyboard_num_str
                                 : current_suffix(ks::prefs(engine()), engine().log());
  random_active_tim_fac = engine().random().range(10, 20);
  mag_aim_trans = scene().find_with_tag("key_focus");
  rig = object().get<ks::Rigidbody>();
  orgin_pos = object().local_position();
  orgin_rot = object().local_rotation();
  key0_tex = rend ? rend->mat().main_texture : nullptr;
  if (collected_flag(ks::prefs(engine()), key_number(), keyboard_num_str) == 1) {
    start_routine(GetTexture());
  } else {
    // Do_Keys_Back_To_Keyboard() shows this_key_tex on arrival, so a key that was not collected
    // gets the plain face here.
    this_key_tex = key0_tex;
    start_routine(Can_Mag());
  }
}

ks::Routine Key_Action::GetTexture() {
  const int n = key_number();
  auto* texs = scene().find_component<StockFaces>();
  // templ is empty when the scene has no StockFaces or when it has no texture for this number;
  // either way the key falls back to key0_tex.
  const ks::TexturePtr templ = texs != nullptr ? texs->texture(n) : nullptr;
  co_await ks::wait_end_of_frame();
  ks::Persistence& p = ks::persistence(engine());
  this_key_tex = templ ? load_key_image(p.folder(), n, keyboard_num_str, templ, engine().log(),
                                        engine().textures())
                       : key0_tex;
  show(this_key_tex);
  start_routine(Can_Mag());
}

ks::Routine Key_Action::Can_Mag() {
  while (!touch_ctrl_ || !touch_ctrl_->can_keys_mag) co_await ks::wait_end_of_frame();
  // No key shows which key it is while it flies.
  if (!be_answer_now) show(key0_tex);
  // Has to come before set_parent(nullptr): orgin_pos and orgin_rot are local to this parent, and
  // the flight home needs it again.
  parent_trans = object().parent();
  object().set_parent(nullptr, true);
  if (rig) rig->set_kinematic(false);
  can_mag_by = true;
}

void Key_Action::update() {
  const float dt = engine().delta_time();
  if (be_answer_now) {
    if (!cube_trans) return;
    const ks::Vec3 aim = cube_trans->position() + ks::Vec3(0, 1.75f, 0);
    object().set_position(ks::move_towards(object().position(), aim, ks::smooth_fraction(3, dt)));
    object().set_rotation(
        ks::nlerp(object().rotation(), ks::euler_degrees({0, 180, 0}), ks::smooth_fraction(3, dt)));
    return;
  }
  if (!can_mag_by) return;
  // Bursts of up to four frames at irregular intervals: the period is redrawn from 40..79
  // at every frame whose counter is a multiple of it.
  const auto r =
      engine().frame_count() % static_cast<std::uint64_t>(std::max(1, random_active_tim_fac));
  // With a factor of 15, frame 45 gives r = 0 and starts a burst. If the redraw yields 43, frame
  // 46 gives 3 and still pulls, and frame 47 gives 4 and stops.
  if (r > 3) {
    can_step_mag = false;
  } else {
    can_step_mag = true;
    if (r == 0) random_active_tim_fac = engine().random().range(40, 80);
  }
}

void Key_Action::late_update() {
  if (be_answer_now && rend) rend->mat().color = {1, 1, 1, 1};
}

void Key_Action::fixed_update() {
  if (be_answer_now || !can_step_mag || !rig || !mag_aim_trans) return;
  const ks::Vec3 v = mag_aim_trans->position() - object().position();
  const float len = glm::length(v);
  // Dividing by the length makes the force 100 at any distance. A key sitting on the focus point
  // gets no force, which avoids a division by zero.
  rig->add_force(len > 0.00001f ? v / len * 100.0f : ks::Vec3(0));
}

// Runs when a contact begins and again while it lasts, so the push of 200, twice the pull towards
// the focus, repeats until the two separate.
void Key_Action::push_away(ks::GameObject& other) {
  // Below depth 1 a key pushes itself away from anything that is not another key.
  if (object().position().z >= 1 || other.compare_tag("key0") || !rig) return;
  const ks::Vec3 v = object().position() - other.position();
  const float len = glm::length(v);
  if (len > 0.00001f) rig->add_force(v / len * 200.0f);
}

void Key_Action::Be_Answer(bool is_answer) {
  be_answer_now = is_answer;
  if (is_answer) {
    // A kinematic body ignores forces, so physics does not fight the position that update() sets
    // while the key hovers.
    if (rig) rig->set_kinematic(true);
    return;
  }
  if (rig) {
    rig->set_kinematic(false);
    const int x = engine().random().range(-10, 10);
    const int y = engine().random().range(5, 10);
    rig->set_velocity({static_cast<float>(x), static_cast<float>(y), -15});
  }
  show(key0_tex);
}

void Key_Action::Do_Right_Wrong_Action(bool is_right, ks::Vec3 center_pos) {
  start_routine(Right_Wrong_Action(is_right, center_pos));
}

ks::Routine Key_Action::Right_Wrong_Action(bool is_right, ks::Vec3 center_pos) {
  // Stops update() from starting or ending bursts while this routine applies its own forces; the
  // flag is set again once the routine is through.
  can_mag_by = false;
  float t = is_right ? engine().random().range(0.1f, 0.2f) : 0.1f;
  const float a = engine().random().range(25.0f, 40.0f);
  while (t > 0) {
    if (rig && mag_aim_trans) {
      const ks::Vec3 pos = object().position();
      const ks::Vec3 to_focus = mag_aim_trans->position() - pos;
      if (glm::dot(to_focus, to_focus) > 10000) {
        rig->set_velocity({0, 0, 0});  // too far away: stopped dead
      } else if (is_right) {
        const float len = glm::length(to_focus);
        rig->add_force(len > 0.00001f ? to_focus / len * a : ks::Vec3(0));
      } else {
        const ks::Vec3 to_center = center_pos - pos;
        const float len = glm::length(to_center);
        // The negative factor drives the key away from the centre of the swarm after a wrong
        // answer, while a right one draws it to the focus with strength a.
        rig->add_force(len > 0.00001f ? to_center / len * -80.0f : ks::Vec3(0));
      }
    }
    // Counted in physics steps because the forces act per step: with a step of 0.02, t = 0.1 lasts
    // about five of them.
    t -= engine().physics_step();
    co_await ks::wait_physics_step();
  }
  co_await ks::wait_end_of_frame();
  can_mag_by = true;
}

void Key_Action::Keys_Back_To_Keyboard() {
  start_routine(Do_Keys_Back_To_Keyboard());
}

ks::Routine Key_Action::Do_Keys_Back_To_Keyboard() {
  can_mag_by = false;
  can_step_mag = false;
  if (rig) rig->set_kinematic(true);
  object().set_parent(parent_trans.get(), true);
  float T = 0.5f;
  bool told = false;
  // The key first heads for a point 10 units lower in z than its place, then moves from there into
  // its place.
  const ks::Vec3 gather = orgin_pos - ks::Vec3(0, 0, 10);
  while (T > 0) {
    const float dt = engine().delta_time();
    // One long frame is enough to finish this half: dt = 0.6 takes T from 0.5 to -0.1, which still
    // passes the 0.45 mark and sets the flag before the loop ends.
    T -= dt;
    if (!told && T < 0.45f) {
      told = true;
      if (touch_ctrl_) touch_ctrl_->key_has_already_back = true;
    }
    object().set_local_position(
        ks::move_towards(object().local_position(), gather, ks::smooth_fraction(6, dt)));
    object().set_local_rotation(
        ks::nlerp(object().local_rotation(), orgin_rot, ks::smooth_fraction(6, dt)));
    co_await ks::wait_end_of_frame();
  }
  while (T < 0.5f) {
    const float dt = engine().delta_time();
    T += dt;
    object().set_local_position(
        ks::move_towards(object().local_position(), orgin_pos, ks::smooth_fraction(8, dt)));
    object().set_local_rotation(
        ks::nlerp(object().local_rotation(), orgin_rot, ks::smooth_fraction(6, dt)));
    co_await ks::wait_end_of_frame();
  }
  if (rend) rend->mat().color = {1, 1, 1, 1};
  show(this_key_tex);
  // Smoothing leaves a small remainder, so the pose is set exactly once the time is up.
  object().set_local_position(orgin_pos);
  object().set_local_rotation(orgin_rot);
  co_await ks::wait_end_of_frame();
}

void register_key_action(ks::Engine& engine) {
  // touch_ctrl_ is not registered as a field; start() looks it up in the scene.
  engine.register_component<Key_Action>("Key_Action")
      .state("key0_tex", &Key_Action::key0_tex)
      .state("this_key_tex", &Key_Action::this_key_tex)
      .state("can_mag_by", &Key_Action::can_mag_by)
      .state("can_step_mag", &Key_Action::can_step_mag)
      .state("mag_aim_trans", &Key_Action::mag_aim_trans)
      .state("rig", &Key_Action::rig)
      .setting("random_active_tim_fac", &Key_Action::random_active_tim_fac)
      .state("orgin_pos", &Key_Action::orgin_pos)
      .state("orgin_rot", &Key_Action::orgin_rot)
      .state("parent_trans", &Key_Action::parent_trans)
      .state("keyboard_num_str", &Key_Action::keyboard_num_str)
      .state("cube_trans", &Key_Action::cube_trans)
      .state("rend", &Key_Action::rend)
      .state("be_answer_now", &Key_Action::be_answer_now);
}

}  // namespace game
