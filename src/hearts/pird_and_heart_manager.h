// The hearts and birds of a run. Pird_And_Heart_Manager owns the three hearts that hang below
// the hero cube and glide after it, sends a bird at one of them after every roll, steers it,
// takes the targeted heart when the bird touches a heart or the player answers wrongly, and
// opens the ad panel when the hearts run out. Pird sits on every bird and reports its contact
// with a heart.
#pragma once

#include "engine/engine.h"
#include "platform/physics.h"

namespace game {

class Scal_Action;

class Pird_And_Heart_Manager : public ks::Component {
 public:
  ks::ObjRef hero_cube_trans;
  ks::ObjRef pird_template;
  ks::ObjRef heart_template;
  ks::ObjRef des_heart_smoke;
  float pird_fly_speed_fac = 3;
  std::int32_t heart_num = 0;
  std::vector<ks::ObjRef> heart_transs;
  static constexpr ks::Vec3 heart0_pos_fix{-1, -2, -0.5f};
  static constexpr ks::Vec3 heart1_pos_fix{0, -2, -0.5f};
  static constexpr ks::Vec3 heart2_pos_fix{1, -2, -0.5f};
  ks::ObjRef aim_heart_trans;
  ks::ObjRef pre_pird_trans_rem;
  ks::Ref<ks::Rigidbody> pird_rig;
  ks::ObjRef ads_page_obj;
  std::int32_t is_settle_state = 0;

  void update() override;
  void fixed_update() override;

  void Create_Hearts();
  void Create_Pird(float speed_add);
  void Des_Pird();
  void Des_Aim_Heart(bool answers_is_right);
  void Heart_Count_Is_Zero();
  void Is_Settele();
  void New_Heart_For_Ads();

 private:
  // Shrinks an object away (and destroys it) through its own or a new Scal_Action.
  void shrink_away(ks::GameObject& o);
  void puff_at(const ks::GameObject& heart);
};

class Pird : public ks::Component {
 public:
  ks::Ref<Pird_And_Heart_Manager> m_Pird_And_Heart_Manager;
  bool is_des = false;

  void start() override;
  void on_contact_begin(ks::GameObject& other) override;
  // The bird leaves: it flies off straight ahead while it shrinks over about five seconds.
  void Des();

 private:
  ks::Routine Do_Des();
};

// The object's Scal_Action, or a new one added to it when it has none.
Scal_Action& scal_action_of(ks::GameObject& o);

void register_hearts(ks::Engine& engine);

}  // namespace game
