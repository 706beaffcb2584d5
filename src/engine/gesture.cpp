/*
 * Keeps the last spread between calls, so its change spans the calls that saw two touches; only
 * the second touch's began phase restarts it.
 */
#include "engine/gesture.h"

namespace ks {

bool PinchPan::update(const std::vector<Touch>& touches) {
  if (touches.size() < 2) return false;
  const Touch& t0 = touches[0];
  const Touch& t1 = touches[1];
  const float d = glm::distance(t0.position, t1.position);
  started_ = t1.phase == TouchPhase::began;
  previous_spread_ = started_ ? d : spread_;
  spread_ = d;
  midpoint_ = (t0.position + t1.position) * 0.5f;
  pan_ = (t0.delta_position + t1.delta_position) * 0.5f;
  return true;
}

}  // namespace ks
