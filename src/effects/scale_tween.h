// Scale animations: ScaleTween eases an object's local scale to a size or to nothing and
// may then destroy the object or itself; PopAndVanish pops an object up, holds it and
// shrinks it away.
#pragma once

#include "engine/engine.h"

namespace game {

class ScaleTween : public ks::Component {
 public:
  bool remove_when_done = false;
  bool destroy_object_when_done = false;
  bool grow_at_start = false;
  bool to_zero = false;
  ks::Vec3 target_size{1, 1, 1};
  bool is_running = false;
  float speed = 1;

  // Starts (or redirects) the animation. Ignored entirely while the object's own active
  // flag is off. A running animation keeps its progress and takes up the new target and
  // end action from its next step.
  void play(bool to_zero_size, bool destroy_object, bool remove_tween);

  void start() override;

 private:
  ks::Routine tween();
};

class PopAndVanish : public ks::Component {
 public:
  void start() override;

 private:
  ks::Routine pop_out();
  ks::Routine shrink_and_vanish();
};

// The object's ScaleTween, or a new one added to it when it has none.
ScaleTween& scale_tween_of(ks::GameObject& o);

void register_effects(ks::Engine& engine);

}  // namespace game
