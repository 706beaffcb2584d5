/*
 * Builds each frame's draw list from the engine without drawing it; clearing the scene empties the
 * builder and list.
 */
#include "backends/null/null_renderer.h"

namespace ks {

NullRenderer::NullRenderer(Engine& engine) : font_(open_game_font(engine)) {}

NullRenderer::~NullRenderer() = default;

void NullRenderer::render(Engine& engine) {
  builder_.gather(engine, lighting_, font_.get());
  builder_.build(font_.get(), list_);
  ++frames_;
}

void NullRenderer::scene_clearing(Engine&) {
  builder_.clear();
  list_.clear();
}

}  // namespace ks
