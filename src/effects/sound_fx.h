// The game's short sound effects: a button press, a right and a wrong answer, a roll's
// landing, a lost heart, a bird setting off, a highlighted and a chosen key. The clips are
// made by tools/make_assets (assets/sounds/fx_*.wav); they play through the audio backend
// from the places where these happen, each on a voice of its own, so they overlap the
// melody and each other.
//
// Sound on or off is the player's choice on the title screen, kept in the progress store as
// "sound_muted" (1 = off; absent or 0 = on, so a fresh install has sound). While it is off
// neither the effects nor the melody play.
#pragma once

#include <string_view>

#include "engine/engine.h"

namespace game {

inline constexpr std::string_view kSoundMuted = "sound_muted";  // int

enum class Fx { button, right, wrong, landing, heart_lost, bird_off, key_highlighted, key_chosen };

// The clip's asset path, "sounds/fx_button.wav" and so on.
const char* fx_clip(Fx fx);

// Plays the effect, unless sound is off (no audio backend, or no such clip: nothing).
void play_fx(ks::Engine& engine, Fx fx);

bool sound_is_on(ks::Engine& engine);
void set_sound_on(ks::Engine& engine, bool on);

// Every press of a button (a touch that begins on an interactable one) clicks.
void install_button_sound(ks::Engine& engine);

}  // namespace game
