/*
 * Maps effects to clip paths, keeps the mute flag and plays effects through the audio backend.
 * play_fx() asks sound_is_on() on each call, so a changed setting holds from the next effect on.
 */
#include "effects/sound_fx.h"

#include "engine/assets.h"
#include "platform/audio.h"
#include "platform/persistence.h"
#include "platform/widgets.h"

namespace game {

const char* fx_clip(Fx fx) {
  switch (fx) {
    case Fx::button:
      return "sounds/fx_button.wav";
    case Fx::right:
      return "sounds/fx_right.wav";
    case Fx::wrong:
      return "sounds/fx_wrong.wav";
    case Fx::landing:
      return "sounds/fx_landing.wav";
    case Fx::heart_lost:
      return "sounds/fx_heart_lost.wav";
    case Fx::bird_off:
      return "sounds/fx_bird_off.wav";
    case Fx::key_highlighted:
      return "sounds/fx_key_highlighted.wav";
    case Fx::key_chosen:
      return "sounds/fx_key_chosen.wav";
  }
  // The switch has no default label, so compilers can warn when a new Fx value lacks a case.
  return "";
}

bool sound_is_on(ks::Engine& engine) {
  // Without a progress store sound counts as on, and prefs() is not reached.
  if (engine.backend<ks::Persistence>() == nullptr) return true;
  return ks::prefs(engine).get_int(kSoundMuted) == 0;
}

void set_sound_on(ks::Engine& engine, bool on) {
  // The flag is stored inverted: on writes 0, off writes 1.
  ks::prefs(engine).set_int(kSoundMuted, on ? 0 : 1);
}

void play_fx(ks::Engine& engine, Fx fx) {
  ks::Audio* audio = engine.backend<ks::Audio>();
  if (audio == nullptr || !sound_is_on(engine)) return;
  ks::AudioClipPtr clip;
  try {
    clip = engine.assets().get<ks::AudioClip>(fx_clip(fx));
  } catch (const ks::AssetError&) {
    return;  // an assets folder without the effects (tests' own): silence
  }
  if (!clip) return;
  audio->record({clip->name, engine.game_time(), engine.frame_count(), "fx"});
  audio->play(clip, audio->new_voice(), 1.0f);
}

void install_button_sound(ks::Engine& engine) {
  // The handler holds the engine by reference, so it must not be called after the engine is gone.
  if (auto* events = engine.backend<ks::WidgetEvents>())
    events->on_button_press = [&engine](ks::Button&) { play_fx(engine, Fx::button); };
}

}  // namespace game
