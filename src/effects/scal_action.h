// Scale animations: Scal_Action eases an object's local scale to a size or to nothing and
// may then destroy the object or itself; Zao_Lian_Ctrl pops an object up, holds it and
// shrinks it away.
#pragma once

#include "engine/engine.h"

namespace game {

class Scal_Action : public ks::Component {
 public:
  bool des_script_when_finished = false;
  bool des_obj_when_finished = false;
  bool scal_big_when_start = false;
  bool is_scal_zero = false;
  ks::Vec3 aim_size{1, 1, 1};
  bool is_doing_scal = false;
  float action_speed = 1;

  // Starts (or redirects) the animation. Ignored entirely while the object's own active
  // flag is off. A running animation keeps its progress and takes up the new target and
  // end action from its next step.
  void Do_Scal(bool scal_zero, bool des_obj, bool des_script);

  void start() override;

 private:
  ks::Routine Scal();
};

class Zao_Lian_Ctrl : public ks::Component {
 public:
  void start() override;

 private:
  ks::Routine Pop_Out();
  ks::Routine Shrink_Die();
};

void register_effects(ks::Engine& engine);

}  // namespace game
