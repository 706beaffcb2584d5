#include "game/register.h"

#include "effects/music_ctrl.h"
#include "effects/scal_action.h"
#include "progress/tex_collector.h"

namespace game {

void register_components(ks::Engine& engine) {
  register_effects(engine);
  register_music(engine);
  register_progress(engine);
}

}  // namespace game
