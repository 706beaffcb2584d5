// The engine's one seedable random source. Its draws are defined here, not by the standard
// library's distributions, so a seed gives the same game on every platform.
#pragma once

#include <cstdint>

#include "engine/mathx.h"

namespace ks {

class Random {
 public:
  explicit Random(std::uint64_t seed = 1) { reseed(seed); }
  void reseed(std::uint64_t seed);

  // Integer in [a, b): never b. When a > b the bounds swap their roles, as game engines do:
  // the result is in (b, a], so range(2, -6) yields -5..2. When a == b the result is a.
  int range(int a, int b);
  // Real in [a, b]; both ends can come up.
  float range(float a, float b);
  // Real in [0, 1], both ends included.
  float value();
  // Uniformly distributed unit quaternion.
  Quat rotation();
  std::uint64_t next_u64();
  // Maps 24 random bits to [0, 1]: 0 gives 0 and 2^24 - 1 gives 1.
  static float unit_from_bits(std::uint32_t bits24) {
    return static_cast<float>(bits24) / static_cast<float>((1u << 24) - 1);
  }

 private:
  std::uint64_t s_[4]{};
};

}  // namespace ks
