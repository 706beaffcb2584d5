/*
 * Runs the hearts and the birds that hunt them, with callers starting each stage by a method call.
 * Create_Hearts comes first and sets the aim; Create_Pird then sends a bird, update steers it and
 * fixed_update keeps the hearts near the cube. A contact goes from Pird to Des_Aim_Heart, which
 * takes the aimed heart and picks the next one or ends in Heart_Count_Is_Zero. is_settle_state
 * counts how far the round has gone, and from 2 on no new bird is made.
 */
#include "hearts/pird_and_heart_manager.h"

#include "effects/scal_action.h"
#include "effects/sound_fx.h"
#include "platform/physics.h"

namespace game {

Scal_Action& scal_action_of(ks::GameObject& o) {
  if (auto* s = o.get<Scal_Action>()) return *s;
  return o.add<Scal_Action>();
}

void Pird_And_Heart_Manager::shrink_away(ks::GameObject& o) {
  scal_action_of(o).Do_Scal(true, true, false);
}

void Pird_And_Heart_Manager::puff_at(const ks::GameObject& heart) {
  if (des_heart_smoke)
    scene().instantiate(*des_heart_smoke, heart.position(), engine().random().rotation());
}

void Pird_And_Heart_Manager::Create_Hearts() {
  const ks::Vec3 c = hero_cube_trans->position();
  heart_transs.clear();
  for (const float y : {-5.0f, -6.0f, -7.0f})
    heart_transs.emplace_back(
        scene().instantiate(*heart_template, c + ks::Vec3(0, y, -0.5f), ks::identity_rotation()));
  // The aim starts at the last index and moves down, which keeps the remaining hearts in the first
  // heart_num entries, the ones fixed_update moves.
  aim_heart_trans = heart_transs[2];
  heart_num = 3;
}

void Pird_And_Heart_Manager::fixed_update() {
  if (is_settle_state == 2 || heart_num <= 0 || !hero_cube_trans) return;
  static constexpr ks::Vec3 fix[3] = {heart0_pos_fix, heart1_pos_fix, heart2_pos_fix};
  // The step grows with the physics step, so the pace of the glide does not depend on how often
  // this runs: a 0.02 s step gives 0.06.
  const float f = std::clamp(3 * engine().physics_step(), 0.0f, 1.0f);
  const ks::Vec3 c = hero_cube_trans->position();
  for (std::size_t i = 0; i < heart_transs.size() && i < 3 && static_cast<int>(i) < heart_num;
       ++i) {
    ks::GameObject* h = heart_transs[i].get();
    if (h == nullptr) continue;
    h->set_position(ks::move_towards(h->position(), c + fix[i], f));
  }
}

void Pird_And_Heart_Manager::update() {
  if (!pird_rig) return;
  if (is_settle_state == 2) {
    // Is_Settele leaves pird_rig set, so this line holds the bird still while it shrinks.
    pird_rig->set_velocity({0, 0, 0});
    return;
  }
  if (!aim_heart_trans) return;
  const float dt = engine().delta_time();
  ks::GameObject& bird = pird_rig->object();
  const float f = std::clamp(dt, 0.0f, 1.0f);
  const ks::Vec3 v = pird_rig->velocity();
  pird_rig->set_velocity(v + (bird.forward() * pird_fly_speed_fac - v) * f);
  const ks::Quat aim = ks::look_rotation(aim_heart_trans->position() - bird.position());
  bird.set_rotation(
      ks::nlerp(bird.rotation(), aim, std::clamp(dt * pird_fly_speed_fac, 0.0f, 1.0f)));
}

void Pird_And_Heart_Manager::Create_Pird(float speed_add) {
  // The sum is both the flying speed and the turning rate in update: a speed_add of 0.5 gives 3.5,
  // which at dt 0.02 turns the bird 7 percent of the way to its aim in a frame.
  pird_fly_speed_fac = 3 + speed_add;
  Des_Pird();
  // No bird once the round has settled (the goal reached or the key unlocked): one made after
  // the last roll would hover over the keyboard and stand in the way of the choosing ray.
  if (is_settle_state >= 2) {
    // The released bird takes no more touches or rays while it flies off and shrinks.
    if (pre_pird_trans_rem)
      if (auto* c = pre_pird_trans_rem->get<ks::Collider>()) c->set_enabled(false);
    return;
  }
  if (heart_num == 0) return;
  ks::GameObject& bird =
      scene().instantiate(*pird_template, hero_cube_trans->position() + ks::Vec3(1, 0, -0.5f),
                          pird_template->rotation());
  pre_pird_trans_rem = bird;
  pird_rig = bird.get<ks::Rigidbody>();
  const int a = engine().random().range(3, 5);
  const int b = engine().random().range(2, -6);
  if (pird_rig) pird_rig->set_velocity({static_cast<float>(a), static_cast<float>(b), 0});
  Play_Fx(engine(), Fx::bird_off);
}

void Pird_And_Heart_Manager::Des_Pird() {
  // Clearing the body ends the steering at once, while pre_pird_trans_rem keeps the departing bird
  // within reach of Create_Pird.
  pird_rig = nullptr;
  if (!pre_pird_trans_rem) return;
  if (auto* p = pre_pird_trans_rem->get<Pird>()) p->Des();
}

void Pird_And_Heart_Manager::Des_Aim_Heart(bool answers_is_right) {
  // pird_rig doubles as the sign that this bird may still cost a heart; once it is cleared, a
  // further call changes nothing until the next bird.
  if (!pird_rig) return;
  if (answers_is_right) {
    Des_Pird();
  } else {
    pird_rig = nullptr;
    if (pre_pird_trans_rem) {
      // Marked as leaving so that a contact during the shrinking is ignored by on_contact_begin.
      if (auto* p = pre_pird_trans_rem->get<Pird>()) p->is_des = true;
      shrink_away(*pre_pird_trans_rem);
    }
  }
  if (aim_heart_trans) {
    shrink_away(*aim_heart_trans);
    puff_at(*aim_heart_trans);
  }
  // n is the count before the loss: 3 moves the aim to index 1, 2 moves it to index 0, and 1 means
  // the last heart has gone.
  const int n = heart_num;
  heart_num = n - 1;
  Play_Fx(engine(), Fx::heart_lost);
  if (n == 3)
    aim_heart_trans = heart_transs.at(1);
  else if (n == 2)
    aim_heart_trans = heart_transs.at(0);
  else
    Heart_Count_Is_Zero();
}

void Pird_And_Heart_Manager::Heart_Count_Is_Zero() {
  // Losing the last heart after settling is just recorded as 3; the ads page is not opened for it.
  if (is_settle_state == 2) {
    is_settle_state = 3;
    return;
  }
  if (ads_page_obj) ads_page_obj->set_active(true);
  // Goes from 0 to 1 the first time, which leaves room for one more heart, and from 1 to 2 the
  // second, which bars new birds.
  ++is_settle_state;
}

void Pird_And_Heart_Manager::Is_Settele() {
  is_settle_state = 2;
  if (pre_pird_trans_rem) {
    if (auto* p = pre_pird_trans_rem->get<Pird>()) p->is_des = true;
    shrink_away(*pre_pird_trans_rem);
  }
  for (ks::ObjRef& h : heart_transs) {
    if (!h) continue;
    shrink_away(*h);
    puff_at(*h);
  }
}

void Pird_And_Heart_Manager::New_Heart_For_Ads() {
  ks::GameObject& h =
      scene().instantiate(*heart_template, hero_cube_trans->position() + ks::Vec3(0, -6, -0.5f),
                          ks::identity_rotation());
  // A list that was never filled gets its three slots first, so that index 0 exists. The new heart
  // goes there because a heart_num of 1 makes fixed_update move that slot alone.
  if (heart_transs.empty()) heart_transs.resize(3);
  heart_transs[0] = h;
  aim_heart_trans = h;
  heart_num = 1;
}

void Pird::start() {
  m_Pird_And_Heart_Manager = scene().find_component<Pird_And_Heart_Manager>();
}

void Pird::on_contact_begin(ks::GameObject& other) {
  if (!other.compare_tag("heart") || is_des) return;
  // Set before the manager is told, so one bird takes one heart even when it touches several.
  is_des = true;
  if (m_Pird_And_Heart_Manager) m_Pird_And_Heart_Manager->Des_Aim_Heart(false);
}

void Pird::Des() {
  is_des = true;
  start_routine(Do_Des());
}

ks::Routine Pird::Do_Des() {
  ks::Ref<ks::Rigidbody> rig = object().get<ks::Rigidbody>();
  if (rig) rig->release_constraints();
  Scal_Action& s = scal_action_of(object());
  s.action_speed = 0.2f;
  s.Do_Scal(true, true, false);
  while (rig) {
    co_await ks::wait_end_of_frame();
    // The wait can outlast the body, so the reference is tested again before use.
    if (!rig) break;
    const float f = std::clamp(engine().delta_time(), 0.0f, 1.0f);
    const ks::Vec3 v = rig->velocity();
    // Speed approaches 20 straight ahead: at dt 0.02 a bird already flying ahead at 3 gains 17 *
    // 0.02 = 0.34 in that frame.
    rig->set_velocity(v + (object().forward() * 20.0f - v) * f);
  }
}

void register_hearts(ks::Engine& engine) {
  engine.register_component<Pird_And_Heart_Manager>("Pird_And_Heart_Manager")
      .setting("hero_cube_trans", &Pird_And_Heart_Manager::hero_cube_trans)
      .setting("pird_template", &Pird_And_Heart_Manager::pird_template)
      .setting("heart_template", &Pird_And_Heart_Manager::heart_template)
      .setting("des_heart_smoke", &Pird_And_Heart_Manager::des_heart_smoke)
      .state("pird_fly_speed_fac", &Pird_And_Heart_Manager::pird_fly_speed_fac)
      .state("heart_num", &Pird_And_Heart_Manager::heart_num)
      .state("heart_transs", &Pird_And_Heart_Manager::heart_transs)
      .state("aim_heart_trans", &Pird_And_Heart_Manager::aim_heart_trans)
      .state("pre_pird_trans_rem", &Pird_And_Heart_Manager::pre_pird_trans_rem)
      .state("pird_rig", &Pird_And_Heart_Manager::pird_rig)
      .setting("ads_page_obj", &Pird_And_Heart_Manager::ads_page_obj)
      .state("is_settle_state", &Pird_And_Heart_Manager::is_settle_state)
      .method("Create_Hearts", &Pird_And_Heart_Manager::Create_Hearts)
      .method("Des_Pird", &Pird_And_Heart_Manager::Des_Pird)
      .method("Is_Settele", &Pird_And_Heart_Manager::Is_Settele)
      .method("New_Heart_For_Ads", &Pird_And_Heart_Manager::New_Heart_For_Ads);
  engine.register_component<Pird>("Pird")
      .state("m_Pird_And_Heart_Manager", &Pird::m_Pird_And_Heart_Manager)
      .state("is_des", &Pird::is_des);
}

}  // namespace game
