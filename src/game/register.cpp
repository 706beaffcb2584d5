#include "game/register.h"

namespace game {
void register_components(ks::Engine&) {}
}  // namespace game
