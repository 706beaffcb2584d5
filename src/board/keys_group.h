// Keys_Group owns the 3D keyboard of the current set: it builds the key roots and keys one
// object per frame after the opening transition, moves the focus point the flying keys are
// pulled to, and runs the colour cycle that tints the keys in rings around the hero cube.
#pragma once

#include "engine/engine.h"
#include "platform/render.h"

namespace game {

class Touch_Ctrl;

class Keys_Group : public ks::Component {
 public:
  ks::ObjRef key0_obj;
  std::vector<ks::ObjRef> from_left_to_right_keys_objs;
  ks::ObjRef key_root_obj;
  ks::ObjRef keys_pos_obj;
  ks::ObjRef key_focus_root_trans;
  ks::ObjRef key_focus_trans;
  std::int32_t sec_frame_count = 1200;
  float key_focus_trans_move_forward_dis_fac = 0.035f;
  float key_focus_trans_move_up_dis = 0;
  bool key_focus_trans_move_direct_is_forward = false;
  float key_focus_root_trans_rot_speed = 1;
  ks::Ref<Touch_Ctrl> m_Touch_Ctrl;
  std::vector<ks::Ref<ks::MeshRenderer>> group_rend;
  bool can_group_clr = false;
  ks::ObjRef cube_trans;
  ks::ObjRef keyboard_obj;
  std::string keyboard_num_str;

  void start() override;
  void update() override {
    if (can_group_clr) key_focus_Action();
  }
  // Starts the colour cycle (the run controller does this when a run begins).
  void Group_Clr() { start_routine(Do_Group_Clr()); }

  // Base hue of the colour cycle (state, for tests and dumps).
  float h0 = 0;

 private:
  ks::Routine Init_Keys();
  ks::Routine Do_Group_Clr();
  void key_focus_Action();
  void Calculate_key_focus_trans_move_forward_dis_fac();
};

void register_board(ks::Engine& engine);

}  // namespace game
