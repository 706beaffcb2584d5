/*
 * Serves textures by key number, giving null outside the table, and runs every key number through
 * that lookup at start-up to find the gaps.
 */
#include "progress/tex_collector.h"

#include <string>

#include "engine/reflect.h"
#include "progress/progress.h"

namespace game {

ks::TexturePtr Tex_Collector::texture(int n) const {
  if (n < 0 || static_cast<std::size_t>(n) >= texs.size()) return nullptr;
  return texs[static_cast<std::size_t>(n)];
}

void Tex_Collector::awake() {
  int missing = 0;
  // A number past the table's end counts like an empty entry, so an empty table logs 84 of 84.
  for (int n = 0; n < kKeyNumbers; ++n) missing += texture(n) ? 0 : 1;
  if (missing > 0) {
    engine().log().warning("Tex_Collector on " + object().path() + ": no stock face for " +
                           std::to_string(missing) + " of the " + std::to_string(kKeyNumbers) +
                           " key numbers");
  }
}

void register_progress(ks::Engine& engine) {
  engine.register_component<Tex_Collector>("Tex_Collector").setting("texs", &Tex_Collector::texs);
}

}  // namespace game
