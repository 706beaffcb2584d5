// BackKey: the back key (Escape on a desktop, the back button on a phone) leaves the scene
// the way the player came: it loads `back_scene`, or quits the game when that is empty.
// Every scene that has a way back holds one object with this component. A BackGuard in
// the scene may hold the key instead (the keyboard scene asks before it gives a run up).
#pragma once

#include "engine/scene.h"

namespace game {

// A component that may hold the back key for a moment (to ask the player first): when it
// returns true from `hold_back`, the back key leaves nothing this time.
class BackGuard : public ks::Component {
 public:
  virtual bool hold_back() = 0;
};

class BackKey : public ks::Component {
 public:
  std::string back_scene;  // empty: the back key quits the game

  void update() override;
};

void register_back_key(ks::Engine& engine);

}  // namespace game
