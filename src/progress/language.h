// The player's language: the title's language button's choice, kept in the store under
// "language" ("zh" or "en"); without one the locale's (the runner's) stands. A stored value
// that is neither is ignored.
#pragma once

#include <string_view>

#include "engine/engine.h"

namespace game {

inline constexpr std::string_view kLanguage = "language";  // string

// At start-up, before the first scene: the stored choice, when there is one, wins over the
// locale's language.
void apply_stored_language(ks::Engine& engine);
// The player's choice: every label of the scene is relabelled at once, and the choice is
// stored for later starts.
void set_language(ks::Engine& engine, ks::Language language);

}  // namespace game
