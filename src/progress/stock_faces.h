// The template texture table shared by the keyboard and the painting scene: element n is
// the stock face of key n, element 83 the stock face of the keyboard body. Its one field,
// `faces`, is a scene setting.
#pragma once

#include <vector>

#include "engine/engine.h"
#include "engine/scene.h"
#include "engine/texture.h"

namespace game {

class StockFaces : public ks::Component {
 public:
  std::vector<ks::TexturePtr> faces;

  // The stock face of key n; null when the table has no texture for n.
  ks::TexturePtr texture(int n) const;

  // Warns once when the table does not hold a texture for every key number 0..83.
  void awake() override;
};

// Registers the progress subsystem's component types (StockFaces).
void register_progress(ks::Engine& engine);

}  // namespace game
