// The hearts and birds of a run. The run controller calls these entry points; the hearts
// and birds themselves come with the judging rounds, so for now they do nothing
// beyond the counters.
#pragma once

#include "platform/engine.h"

namespace game {

class Pird_And_Heart_Manager : public ks::Component {
 public:
  std::int32_t heart_num = 0;
  std::int32_t is_settle_state = 0;

  void Create_Hearts() {}
  void Create_Pird(float /*speed_add*/) {}
  void Des_Pird() {}
  void Des_Aim_Heart(bool /*answers_is_right*/) {}
  void Is_Settele() { is_settle_state = 2; }
  // The ad panel's heart: for now only the count.
  void New_Heart_For_Ads() { heart_num = 1; }
};

void register_hearts(ks::Engine& engine);

}  // namespace game
