/*
 * Puts a stored language into the engine's strings at start-up and writes each new choice back;
 * without a persistence backend nothing is read or stored, yet switching still works.
 */
#include "progress/language.h"

#include "platform/persistence.h"
#include "platform/widgets.h"

namespace game {

void apply_stored_language(ks::Engine& engine) {
  if (engine.backend<ks::Persistence>() == nullptr) return;
  ks::Language stored;
  if (ks::language_from_code(ks::prefs(engine).get_string(kLanguage), stored))
    engine.strings().set_language(stored);
}

void set_language(ks::Engine& engine, ks::Language language) {
  ks::switch_language(engine, language);
  if (engine.backend<ks::Persistence>() != nullptr)
    ks::prefs(engine).set_string(kLanguage, ks::language_code(language));
}

}  // namespace game
