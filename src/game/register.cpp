#include "game/register.h"

#include "ads/ads_ctrl.h"
#include "board/keys_group.h"
#include "effects/cam_ctrl.h"
#include "effects/music_ctrl.h"
#include "effects/scal_action.h"
#include "effects/sound_fx.h"
#include "game/back_key.h"
#include "hearts/pird_and_heart_manager.h"
#include "painting/painting_screen.h"
#include "progress/language.h"
#include "progress/stock_faces.h"
#include "run/give_up_ctrl.h"
#include "run/touch_ctrl.h"
#include "title/title_screen.h"

namespace game {

void register_components(ks::Engine& engine) {
  register_effects(engine);
  register_music(engine);
  register_progress(engine);
  register_title(engine);
  register_board(engine);
  register_run(engine);
  register_hearts(engine);
  register_cam_ctrl(engine);
  register_ads(engine);
  register_painting(engine);
  register_back_key(engine);
  register_give_up(engine);
  install_button_sound(engine);
  apply_stored_language(engine);
}

}  // namespace game
