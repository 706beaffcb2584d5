// The null renderer: builds every frame's DrawList and draws nothing.
#pragma once

#include <memory>

#include "engine/engine.h"
#include "platform/draw_list.h"
#include "platform/text.h"

namespace ks {

// A renderer backend that draws nothing: it builds every frame's DrawList, for tests and
// tools that look at what would be drawn without a GL context. Texts are laid out with the
// game's font, as the real renderer lays them out.
class NullRenderer : public Backend {
 public:
  explicit NullRenderer(Engine& engine);
  ~NullRenderer() override;

  void render(Engine& engine) override;
  void scene_clearing(Engine& engine) override;

  // The list of the last frame, and how many frames were built.
  const DrawList& list() const { return list_; }
  int frames() const { return frames_; }
  // The light used when the scene has no Light component.
  Lighting& lighting() { return lighting_; }

 private:
  std::unique_ptr<Font> font_;
  DrawListBuilder builder_;
  DrawList list_;
  Lighting lighting_;
  int frames_ = 0;
};

}  // namespace ks
