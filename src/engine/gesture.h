// PinchPan: the two-finger gesture that pans and zooms a view. Fed the touches of each frame
// that the gesture may use, it follows the first two of them and gives how far apart they
// are, how far they were apart last frame, their midpoint and their mean movement; each view
// turns these into its own pan and zoom with its own constants and limits.
//
// A gesture begins in the frame its second finger goes down: that frame takes the fingers'
// distance as the last one too, so the spread does not change and the view does not jump.
// Frames with fewer than two touches leave it as it was.
#pragma once

#include <vector>

#include "engine/input.h"
#include "engine/mathx.h"

namespace ks {

class PinchPan {
 public:
  // Follows this frame's touches; false (and nothing changes) when there are fewer than two.
  bool update(const std::vector<Touch>& touches);

  // This frame began a gesture (its second finger went down).
  bool started() const { return started_; }
  // The distance between the two fingers, in pixels: this frame's and the last frame's
  // (the same in the frame the gesture began).
  float spread() const { return spread_; }
  float previous_spread() const { return previous_spread_; }
  // How much farther apart the fingers are than last frame (negative when they close).
  float spread_change() const { return spread_ - previous_spread_; }
  // The point between the fingers and their mean movement since the last frame, in pixels.
  Vec2 midpoint() const { return midpoint_; }
  Vec2 pan() const { return pan_; }

 private:
  bool started_ = false;
  float spread_ = 0, previous_spread_ = 0;
  Vec2 midpoint_{0, 0}, pan_{0, 0};
};

}  // namespace ks
