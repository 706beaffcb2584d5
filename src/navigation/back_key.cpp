/*
 * On a back press, update asks the scene's guards one by one before it leaves; the first that
 * holds the press ends the update, unasked guards included.
 */
#include "navigation/back_key.h"

#include "engine/input.h"

namespace game {

void BackKey::update() {
  const ks::Input* input = engine().backend<ks::Input>();
  if (input == nullptr || !input->back_pressed()) return;
  for (BackGuard* guard : scene().find_components<BackGuard>())
    if (guard->hold_back()) return;
  if (back_scene.empty())
    engine().quit();
  else
    engine().load_scene(back_scene);
}

void register_back_key(ks::Engine& engine) {
  engine.register_component<BackKey>("BackKey").settings(KS_FIELDS(BackKey, back_scene));
}

}  // namespace game
