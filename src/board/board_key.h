// BoardKey: the behaviour of one key. It shows the key's painted, stock or plain face
// while it rests on the board, lets the key loose when the run starts (a free rigid body
// pulled towards the focus point in short random bursts), hovers it above the hero cube as
// the answer key, makes it jump after an answer, and flies it back to its place.
#pragma once

#include "engine/engine.h"
#include "platform/physics.h"
#include "platform/render.h"

namespace game {

class RunView;

class BoardKey : public ks::Component {
 public:
  ks::TexturePtr plain_face;
  ks::TexturePtr own_face;
  bool pulled = false;
  bool pull_now = false;
  ks::ObjRef focus_point;
  ks::Ref<ks::Rigidbody> body;
  std::int32_t pull_period = 10;
  ks::Vec3 home_position{0, 0, 0};
  ks::Quat home_rotation{1, 0, 0, 0};
  ks::ObjRef home_parent;
  std::string keyboard_num_str;
  ks::ObjRef hero_cube;
  ks::Ref<ks::MeshRenderer> renderer;
  bool is_answer_key = false;

  void set_answer(bool is_answer);
  void react_to_answer(bool is_right, ks::Vec3 center_pos);
  void go_back();

  // The key number: the part of the object's name before the first "_".
  int key_number() const;

  void start() override;
  void update() override;
  void late_update() override;
  void fixed_update() override;
  void on_contact_begin(ks::GameObject& other) override { push_away(other); }
  void on_contact_stay(ks::GameObject& other) override { push_away(other); }

 private:
  ks::Routine load_face();
  ks::Routine wait_to_swarm();
  ks::Routine reaction(bool is_right, ks::Vec3 center_pos);
  ks::Routine fly_back();
  void push_away(ks::GameObject& other);
  void show(const ks::TexturePtr& tex);
  ks::Ref<RunView> run_;  // read: the cube, the suffix, the swarm; told: back home
};

void register_board_key(ks::Engine& engine);

}  // namespace game
