// Key_Action: the behaviour of one key. It shows the key's painted, stock or plain face
// while it rests on the board, lets the key loose when the run starts (a free rigid body
// pulled towards the focus point in short random bursts), hovers it above the hero cube as
// the answer key, makes it jump after an answer, and flies it back to its place.
#pragma once

#include "engine/engine.h"
#include "platform/physics.h"
#include "platform/render.h"

namespace game {

class Touch_Ctrl;

class Key_Action : public ks::Component {
 public:
  ks::TexturePtr key0_tex;
  ks::TexturePtr this_key_tex;
  bool can_mag_by = false;
  bool can_step_mag = false;
  ks::ObjRef mag_aim_trans;
  ks::Ref<ks::Rigidbody> rig;
  std::int32_t random_active_tim_fac = 10;
  ks::Vec3 orgin_pos{0, 0, 0};
  ks::Quat orgin_rot{1, 0, 0, 0};
  ks::ObjRef parent_trans;
  std::string keyboard_num_str;
  ks::ObjRef cube_trans;
  ks::Ref<ks::MeshRenderer> rend;
  bool be_answer_now = false;

  void Be_Answer(bool is_answer);
  void Do_Right_Wrong_Action(bool is_right, ks::Vec3 center_pos);
  void Keys_Back_To_Keyboard();

  // The key number: the part of the object's name before the first "_".
  int key_number() const;

  void start() override;
  void update() override;
  void late_update() override;
  void fixed_update() override;
  void on_contact_begin(ks::GameObject& other) override { push_away(other); }
  void on_contact_stay(ks::GameObject& other) override { push_away(other); }

 private:
  ks::Routine GetTexture();
  ks::Routine Can_Mag();
  ks::Routine Right_Wrong_Action(bool is_right, ks::Vec3 center_pos);
  ks::Routine Do_Keys_Back_To_Keyboard();
  void push_away(ks::GameObject& other);
  void show(const ks::TexturePtr& tex);
  ks::Ref<Touch_Ctrl> touch_ctrl_;
};

void register_key_action(ks::Engine& engine);

}  // namespace game
