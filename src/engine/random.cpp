/*
 * A 64-bit seed is spread over four state words, and next_u64 steps that state to supply the bits
 * behind every draw. The integer range scales a whole 64-bit output, while value keeps 24 bits for
 * a float that the float range and rotation build on. Results therefore depend on the seed and on
 * the order of calls.
 */
#include "engine/random.h"

#include <numbers>

namespace ks {

namespace {
std::uint64_t splitmix(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}
std::uint64_t rotl(std::uint64_t x, int k) {
  return (x << k) | (x >> (64 - k));
}
}  // namespace

void Random::reseed(std::uint64_t seed) {
  // Each splitmix call advances the local seed and mixes it one-to-one, so the four words differ
  // and even seed 0 avoids the all-zero state, which next_u64 could never leave.
  for (auto& s : s_) s = splitmix(seed);
}

// xoshiro256** (public domain algorithm by Blackman and Vigna).
std::uint64_t Random::next_u64() {
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

int Random::range(int a, int b) {
  if (a == b) return a;
  const bool reversed = a > b;
  // Widening first keeps the subtraction from overflowing int. For range(2, -6) span is 8 and k is
  // 0 to 7, giving 2 down to -5.
  const std::uint64_t span = reversed
                                 ? static_cast<std::uint64_t>(static_cast<std::int64_t>(a) - b)
                                 : static_cast<std::uint64_t>(static_cast<std::int64_t>(b) - a);
  // Lemire's multiply-shift; the tiny bias for spans near 2^32 does not matter here.
  const std::uint64_t k =
      static_cast<std::uint64_t>((static_cast<unsigned __int128>(next_u64()) * span) >> 64);
  return reversed ? static_cast<int>(a - static_cast<std::int64_t>(k))
                  : static_cast<int>(a + static_cast<std::int64_t>(k));
}

float Random::value() {
  return unit_from_bits(static_cast<std::uint32_t>(next_u64() >> 40));
}

float Random::range(float a, float b) {
  return a + (b - a) * value();
}

Quat Random::rotation() {
  // Shoemake's uniform random rotation.
  const double u1 = value(), u2 = value(), u3 = value();
  const double tau = 2 * std::numbers::pi;
  const double s1 = std::sqrt(1 - u1), s2 = std::sqrt(u1);
  return glm::normalize(Quat(
      static_cast<float>(s2 * std::cos(tau * u3)), static_cast<float>(s1 * std::sin(tau * u2)),
      static_cast<float>(s1 * std::cos(tau * u2)), static_cast<float>(s2 * std::sin(tau * u3))));
}

}  // namespace ks
