// The SDL audio backend: the mixer's voices (restart, cut, stop, resampling, clipping), a
// real device through SDL's disk driver, and the fallback to the dummy driver.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

#include "backends/sdl/audio_sdl.h"
#include "engine/assets.h"
#include "engine/engine.h"
#include "support/temp_dir.h"

namespace {

ks::AudioClipPtr ramp(int rate, int n, float scale = 1.0f) {
  auto c = std::make_shared<ks::AudioClip>();
  c->name = "ramp";
  c->sample_rate = rate;
  for (int i = 0; i < n; ++i) c->samples.push_back(scale * static_cast<float>(i + 1) / n);
  return c;
}

struct Mixer : ::testing::Test {
  ks::Log log;
  Mixer() { log.echo = false; }
};

TEST_F(Mixer, PlayRestartsTheVoiceCuttingTheOldNote) {
  ks::SdlAudio audio(log, {.frequency = 100, .channels = 2, .open_device = false});
  EXPECT_FALSE(audio.has_device());
  const auto clip = ramp(100, 10);
  audio.play(clip, 1, 1.0f);
  std::vector<float> out(2 * 4);
  audio.mix(out.data(), 4);
  EXPECT_FLOAT_EQ(out[0], 0.1f);
  EXPECT_FLOAT_EQ(out[1], 0.1f);  // both channels
  EXPECT_FLOAT_EQ(out[6], 0.4f);
  audio.play(clip, 1, 1.0f);  // from the beginning again, not mixed with the old note
  audio.mix(out.data(), 2);
  EXPECT_FLOAT_EQ(out[0], 0.1f);
  EXPECT_FLOAT_EQ(out[2], 0.2f);
  EXPECT_EQ(audio.sounding(), 1);
  audio.stop(1);
  audio.mix(out.data(), 4);
  for (float s : out) EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(audio.sounding(), 0);
}

TEST_F(Mixer, VoicesSumAreScaledAndClippedAndEndWithTheirClip) {
  ks::SdlAudio audio(log, {.frequency = 100, .channels = 1, .open_device = false});
  audio.play(ramp(100, 4, 0.5f), 1, 1.0f);  // 0.125 0.25 0.375 0.5
  audio.play(ramp(100, 8, 1.0f), 2, 2.0f);  // 0.25 0.5 0.75 1.0 ... doubled
  std::vector<float> out(10);
  audio.mix(out.data(), 10);
  EXPECT_FLOAT_EQ(out[0], 0.125f + 0.25f);
  EXPECT_FLOAT_EQ(out[1], 0.25f + 0.5f);
  EXPECT_FLOAT_EQ(out[2], 1.0f);  // 0.375 + 0.75 clipped
  EXPECT_FLOAT_EQ(out[4], 1.0f);  // voice 1 ended: 1.25 clipped
  EXPECT_FLOAT_EQ(out[8], 0.0f);  // both ended
  EXPECT_EQ(audio.sounding(), 0);
}

TEST_F(Mixer, ClipsAreResampledToTheDeviceRate) {
  ks::SdlAudio audio(log, {.frequency = 200, .channels = 1, .open_device = false});
  audio.play(ramp(100, 4), 1, 1.0f);  // 0.25 0.5 0.75 1.0 at half the device's rate
  std::vector<float> out(10);
  audio.mix(out.data(), 10);
  const float expected[] = {0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 1.0f, 0.5f, 0, 0};
  for (int i = 0; i < 10; ++i)
    EXPECT_NEAR(out[static_cast<std::size_t>(i)], expected[i], 1e-6) << i;
}

TEST_F(Mixer, EmptyOrMissingClipsPlayNothing) {
  ks::SdlAudio audio(log, {.frequency = 100, .channels = 1, .open_device = false});
  audio.play(nullptr, 1, 1.0f);
  audio.play(std::make_shared<ks::AudioClip>(), 2, 1.0f);
  std::vector<float> out(4, 9.0f);
  audio.mix(out.data(), 4);
  for (float s : out) EXPECT_EQ(s, 0.0f);
}

// Sets an environment variable for the life of the object. SDL reads its driver choices
// from the environment; these tests run each in their own process under ctest.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SdlAudioDevice, NotePlayedThroughTheDiskDriverReachesTheOutput) {
  test::TempDir dir;
  const auto file = dir / "mix.raw";
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv out("SDL_DISKAUDIOFILE", file.string());
  ScopedEnv delay("SDL_DISKAUDIODELAY", "5");  // ms per buffer: write quickly
  int channels = 0;
  {
    ks::Engine engine;
    engine.log().echo = false;
    auto& audio = dynamic_cast<ks::SdlAudio&>(ks::attach_sdl_audio(engine));
    ASSERT_TRUE(audio.has_device());
    EXPECT_EQ(audio.driver(), "disk");
    EXPECT_EQ(audio.frequency(), 44100);
    channels = audio.channels();
    auto& source = engine.scene().create_object("Music").add<ks::AudioSource>();
    source.clip = engine.assets().get<ks::AudioClip>("sounds/note_1.wav");
    SDL_Delay(60);  // some silence first
    source.play();
    ASSERT_EQ(audio.played().size(), 1u);
    EXPECT_EQ(audio.played()[0].clip, "sounds/note_1.wav");
    EXPECT_EQ(audio.played()[0].source, "/Music");
    for (int i = 0; i < 100 && audio.sounding() > 0; ++i) SDL_Delay(10);
    SDL_Delay(30);
  }  // closes the device: the file is complete
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GE(bytes.size(), sizeof(float) * 44100u / 2);
  const std::size_t n = bytes.size() / sizeof(float);
  std::vector<float> samples(n);
  std::memcpy(samples.data(), bytes.data(), n * sizeof(float));
  // The first buffers are silent (nothing was playing); then the note is there, loud.
  EXPECT_EQ(samples[0], 0.0f);
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::abs(s));
  EXPECT_GT(peak, 0.5f);
  ASSERT_GE(channels, 1);
  // The note is a tone, not noise: count sign changes over a stretch where it sounds.
  std::size_t first = 0;
  while (first < n && std::abs(samples[first]) < 0.05f) ++first;
  ASSERT_LT(first + 4410u * static_cast<std::size_t>(channels), n);
  int crossings = 0;
  for (std::size_t i = first + static_cast<std::size_t>(channels);
       i < first + 4410u * static_cast<std::size_t>(channels);
       i += static_cast<std::size_t>(channels))
    if ((samples[i] < 0) != (samples[i - static_cast<std::size_t>(channels)] < 0)) ++crossings;
  // 0.1 s of C5 (523.25 Hz) crosses zero about 105 times; harmonics add a few.
  EXPECT_GT(crossings, 90);
  EXPECT_LT(crossings, 200);
}

TEST(SdlAudioDevice, UnusableDriverFallsBackToTheDummyDriverAndStillRecords) {
  ScopedEnv driver("SDL_AUDIODRIVER", "no_such_driver");
  ks::Engine engine;
  engine.log().echo = false;
  auto& audio = dynamic_cast<ks::SdlAudio&>(ks::attach_sdl_audio(engine));
  EXPECT_TRUE(audio.has_device());
  EXPECT_EQ(audio.driver(), "dummy");
  // One line says so, and no line about the dummy device itself.
  ASSERT_EQ(engine.log().lines().size(), 1u);
  EXPECT_NE(engine.log().lines()[0].text.find("no sound device"), std::string::npos);
  EXPECT_NE(engine.log().lines()[0].text.find("using the dummy driver"), std::string::npos);
  auto& source = engine.scene().create_object("Music").add<ks::AudioSource>();
  source.clip = ramp(44100, 100);
  source.play();
  source.play();
  EXPECT_EQ(audio.played().size(), 2u);
  // A second attach returns the same backend rather than stacking another device.
  EXPECT_EQ(&ks::attach_sdl_audio(engine), &audio);
  EXPECT_EQ(&ks::attach_audio(engine), &audio);
}

}  // namespace
