// Expected values of the game's frame-rate-dependent motions, worked out step by step in the
// same float arithmetic the game uses, so tests can compare whole trajectories exactly.
#pragma once

#include <algorithm>
#include <vector>

namespace test {

// The values after each of n smoothing steps by factor k from `from` towards `to`.
inline std::vector<float> smooth_path(float from, float to, float k, float dt, int n) {
  std::vector<float> out;
  const float f = std::clamp(k * dt, 0.0f, 1.0f);
  for (int i = 0; i < n; ++i) {
    from = from + (to - from) * f;
    out.push_back(from);
  }
  return out;
}

// How many steps a countdown of `seconds` takes when each step subtracts dt and the loop
// goes on while the rest is above 0.
inline int countdown_steps(float seconds, float dt) {
  int n = 0;
  do {
    seconds -= dt;
    ++n;
  } while (seconds > 0);
  return n;
}

}  // namespace test
