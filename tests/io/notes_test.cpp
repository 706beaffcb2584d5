// The melody player's note clips in assets/sounds: format, length, pitch and decay.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/audio.h"
#include "support/probe.h"

namespace {

// Pitch by autocorrelation: the lag (in samples, interpolated) of the strongest repeat
// between the shortest and longest period looked for.
double pitch_hz(const std::vector<float>& s, int rate, double lo_hz, double hi_hz) {
  const int min_lag = static_cast<int>(rate / hi_hz), max_lag = static_cast<int>(rate / lo_hz) + 1;
  const std::size_t n = 4096;
  std::vector<double> r(static_cast<std::size_t>(max_lag + 2));
  for (int lag = min_lag - 1; lag <= max_lag + 1; ++lag) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += s[i] * s[i + static_cast<std::size_t>(lag)];
    r[static_cast<std::size_t>(lag)] = sum;
  }
  int best = min_lag;
  for (int lag = min_lag; lag <= max_lag; ++lag)
    if (r[static_cast<std::size_t>(lag)] > r[static_cast<std::size_t>(best)]) best = lag;
  const double a = r[static_cast<std::size_t>(best - 1)], b = r[static_cast<std::size_t>(best)],
               c = r[static_cast<std::size_t>(best + 1)];
  const double shift = 0.5 * (a - c) / (a - 2 * b + c);
  return rate / (best + shift);
}

double rms(const std::vector<float>& s, std::size_t from, std::size_t count) {
  double sum = 0;
  for (std::size_t i = from; i < from + count; ++i) sum += s[i] * s[i];
  return std::sqrt(sum / static_cast<double>(count));
}

TEST(NoteClips, NineNotesOfCMajorFromC5ThatDecayQuickly) {
  const double hz[9] = {523.25, 587.33, 659.26, 698.46, 783.99, 880.00, 987.77, 1046.50, 1174.66};
  for (int k = 0; k < 9; ++k) {
    const std::string name = "note_" + std::to_string(k + 1) + ".wav";
    SCOPED_TRACE(name);
    const auto clip = ks::load_wav(test::source_dir() + "/assets/sounds/" + name, name);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->sample_rate, 22050);
    ASSERT_EQ(clip->samples.size(), 22050u);
    float peak = 0;
    for (float v : clip->samples) peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(peak, 0.8f, 0.01f);
    const double f = pitch_hz(clip->samples, 22050, hz[k] * 0.8, hz[k] * 1.2);
    EXPECT_NEAR(f, hz[k], hz[k] * 0.005);
    // Loud at first, nearly gone by 0.8 s (the next note), silent at the very end.
    EXPECT_LT(rms(clip->samples, 17640, 2205), 0.05 * rms(clip->samples, 0, 2205));
    EXPECT_LT(std::abs(clip->samples.front()), 0.01f);
    EXPECT_LT(std::abs(clip->samples.back()), 0.001f);
  }
}

}  // namespace
