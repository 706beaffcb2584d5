/*
 * Puts the game together on one engine by running the registration function of each part in turn.
 * The button sound is installed and the stored language applied at the end, after those
 * registrations have run, and both work on that same engine.
 */
#include "game/register.h"

#include "ads/rewarded_ad_panel.h"
#include "board/keys_group.h"
#include "effects/melody_player.h"
#include "effects/scale_tween.h"
#include "effects/sound_fx.h"
#include "hearts/birds_and_hearts.h"
#include "navigation/back_key.h"
#include "painting/painting_screen.h"
#include "progress/language.h"
#include "progress/stock_faces.h"
#include "run/camera_follow.h"
#include "run/give_up_dialog.h"
#include "run/run_controller.h"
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
  register_camera_follow(engine);
  register_ads(engine);
  register_painting(engine);
  register_back_key(engine);
  register_give_up(engine);
  install_button_sound(engine);
  apply_stored_language(engine);
}

}  // namespace game
