// Back_Key: the back key (Escape on a desktop, the back button on a phone) leaves the scene
// the way the player came: it loads `back_scene`, or quits the game when that is empty.
// Every scene that has a way back holds one object with this component.
#pragma once

#include "platform/scene.h"

namespace game {

class Back_Key : public ks::Component {
 public:
  std::string back_scene;  // empty: the back key quits the game

  void update() override;
};

void register_back_key(ks::Engine& engine);

}  // namespace game
