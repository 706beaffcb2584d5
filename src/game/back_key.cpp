/*
 * Turns a back press into leaving the scene, but first asks the scene's guards in turn; the first
 * one that holds the press back stops everything after it.
 */
#include "game/back_key.h"

#include "engine/input.h"

namespace game {

void Back_Key::update() {
  const ks::Input* input = engine().backend<ks::Input>();
  if (input == nullptr || !input->back_pressed()) return;
  for (Back_Guard* guard : scene().find_components<Back_Guard>())
    if (guard->hold_back()) return;
  if (back_scene.empty())
    engine().quit();
  else
    engine().load_scene(back_scene);
}

void register_back_key(ks::Engine& engine) {
  engine.register_component<Back_Key>("Back_Key").setting("back_scene", &Back_Key::back_scene);
}

}  // namespace game
