/*
 * Looks faces up by key number with a bounds check, and counts the gaps at start-up through that
 * same lookup, so a short table and an empty entry are reported alike.
 */
#include "progress/stock_faces.h"

#include <string>

#include "engine/reflect.h"
#include "progress/progress.h"

namespace game {

ks::TexturePtr StockFaces::texture(int n) const {
  if (n < 0 || static_cast<std::size_t>(n) >= faces.size()) return nullptr;
  return faces[static_cast<std::size_t>(n)];
}

void StockFaces::awake() {
  int missing = 0;
  for (int n = 0; n < kKeyNumbers; ++n) missing += texture(n) ? 0 : 1;
  // One line gives the total: 80 filled entries in front log 4 missing.
  if (missing > 0) {
    engine().log().warning("StockFaces on " + object().path() + ": no stock face for " +
                           std::to_string(missing) + " of the " + std::to_string(kKeyNumbers) +
                           " key numbers");
  }
}

void register_progress(ks::Engine& engine) {
  engine.register_component<StockFaces>("StockFaces").settings(KS_FIELDS(StockFaces, faces));
}

}  // namespace game
