// Makes the melody player's note clips: assets/sounds/note_1.wav .. note_9.wav, a plucked
// tone for each note of the C major scale from C5 up to D6, 1.0 s each, 22050 Hz mono
// 16-bit PCM. The output is the same on every run (pure arithmetic, no random numbers).
//
// Remake the clips from the repository root with:
//   cmake --build build/dev --target make_notes && build/dev/tools/make_notes assets/sounds
//
// The tone: the fundamental and five harmonics, each decaying exponentially, the higher ones
// faster (the way a plucked string loses its brightness first), with a 3 ms attack so the
// start does not click and a 30 ms fade at the end so the clip ends in silence.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/audio.h"

namespace {

constexpr int kRate = 22050;
constexpr double kSeconds = 1.0;
constexpr double kPi = 3.14159265358979323846;

// C5 D5 E5 F5 G5 A5 B5 C6 D6: equal temperament, A4 = 440 Hz (MIDI notes 72..86).
constexpr int kMidi[9] = {72, 74, 76, 77, 79, 81, 83, 84, 86};

double frequency(int midi) {
  return 440.0 * std::pow(2.0, (midi - 69) / 12.0);
}

ks::AudioClip pluck(double hz, const std::string& name) {
  ks::AudioClip clip;
  clip.name = name;
  clip.sample_rate = kRate;
  const int n = static_cast<int>(kRate * kSeconds);
  clip.samples.resize(static_cast<std::size_t>(n));
  double peak = 0;
  std::vector<double> raw(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    double x = 0;
    for (int h = 1; h <= 6; ++h) {
      if (hz * h >= kRate / 2.0) break;  // keep below the Nyquist frequency
      const double amplitude = 1.0 / (h * std::sqrt(static_cast<double>(h)));
      const double decay = 5.0 + 3.5 * (h - 1);  // per second
      x += amplitude * std::exp(-decay * t) * std::sin(2 * kPi * hz * h * t);
    }
    const double attack = std::min(1.0, t / 0.003);
    const double fade = std::min(1.0, (kSeconds - t) / 0.030);
    x *= attack * fade;
    raw[static_cast<std::size_t>(i)] = x;
    peak = std::max(peak, std::abs(x));
  }
  for (int i = 0; i < n; ++i)
    clip.samples[static_cast<std::size_t>(i)] =
        static_cast<float>(raw[static_cast<std::size_t>(i)] / peak * 0.8);
  return clip;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_notes OUTPUT_DIR\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  for (int k = 0; k < 9; ++k) {
    const std::string file = "note_" + std::to_string(k + 1) + ".wav";
    const ks::AudioClip clip = pluck(frequency(kMidi[k]), "sounds/" + file);
    if (!ks::write_wav(out / file, clip)) {
      std::fprintf(stderr, "make_notes: cannot write %s\n", (out / file).c_str());
      return 1;
    }
    std::printf("%s  %.2f Hz\n", (out / file).c_str(), frequency(kMidi[k]));
  }
  return 0;
}
