// Registers every game component type and its named operations with an engine.
#pragma once

namespace ks {
class Engine;
}

namespace game {
void register_components(ks::Engine& engine);
}
