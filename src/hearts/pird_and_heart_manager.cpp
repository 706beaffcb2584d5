#include "hearts/pird_and_heart_manager.h"

namespace game {

void register_hearts(ks::Engine& engine) {
  engine.register_component<Pird_And_Heart_Manager>("Pird_And_Heart_Manager")
      .state("heart_num", &Pird_And_Heart_Manager::heart_num)
      .state("is_settle_state", &Pird_And_Heart_Manager::is_settle_state);
}

}  // namespace game
