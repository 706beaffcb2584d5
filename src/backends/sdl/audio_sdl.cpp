#include "backends/sdl/audio_sdl.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef __unix__
#include <fcntl.h>
#include <unistd.h>
#endif

namespace ks {

namespace {

// ALSA prints a screenful of its own errors to stderr while SDL probes a machine without a
// sound card; the one line that matters is ours. Stderr points at /dev/null while a device
// is being opened (on the main thread, before the game runs).
class QuietStderr {
 public:
  QuietStderr() {
#ifdef __unix__
    saved_ = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
#endif
  }
  ~QuietStderr() {
#ifdef __unix__
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
#endif
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace

SdlAudio::SdlAudio(Log& log, SdlAudioOptions options) {
  options.frequency = std::clamp(options.frequency, 1, 384000);
  frequency_ = options.frequency;
  channels_ = std::clamp(options.channels, 1, 2);
  if (!options.open_device) return;
  bool opened = false;
  {
    QuietStderr quiet;
    opened = open(options);
  }
  if (opened) {
    log.info("audio: " + driver_ + " device, " + std::to_string(frequency_) + " Hz, " +
             std::to_string(channels_) + " channel(s)");
    return;
  }
  // No device with the chosen driver: the dummy driver takes the samples and drops them,
  // so the game runs the same with or without a sound card. One line says so.
  log.warning("audio: no sound device (" + std::string(SDL_GetError()) +
              "); using the dummy driver, the game is silent");
  SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
  const bool ok = open(options);
  SDL_ResetHint(SDL_HINT_AUDIODRIVER);
  if (!ok)
    log.error("audio: cannot open even the dummy driver (" + std::string(SDL_GetError()) +
              "); sounds are only recorded");
}

bool SdlAudio::open(const SdlAudioOptions& o) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  subsystem_ = true;
  SDL_AudioSpec want{}, have{};
  want.freq = o.frequency;
  want.format = AUDIO_F32SYS;
  want.channels = static_cast<Uint8>(std::clamp(o.channels, 1, 2));
  want.samples = static_cast<Uint16>(std::clamp(o.buffer_frames, 64, 8192));
  want.callback = &SdlAudio::callback;
  want.userdata = this;
  const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(
      nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (dev == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystem_ = false;
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    frequency_ = have.freq;
    channels_ = have.channels;
  }
  device_ = dev;
  const char* name = SDL_GetCurrentAudioDriver();
  driver_ = name != nullptr ? name : "";
  SDL_PauseAudioDevice(dev, 0);
  return true;
}

SdlAudio::~SdlAudio() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);  // waits for the callback to return
  if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlAudio::callback(void* self, std::uint8_t* stream, int len) {
  auto* a = static_cast<SdlAudio*>(self);
  const int frames = len / static_cast<int>(sizeof(float)) / std::max(1, a->channels_);
  std::memset(stream, 0, static_cast<std::size_t>(len));
  a->mix(reinterpret_cast<float*>(stream), frames);
}

void SdlAudio::mix(float* out, int frames) {
  std::lock_guard lock(mutex_);
  const int ch = channels_;
  std::fill(out, out + static_cast<std::ptrdiff_t>(frames) * ch, 0.0f);
  for (Voice& v : voices_) {
    if (v.done || !v.clip) continue;
    const std::vector<float>& s = v.clip->samples;
    const std::size_t n = s.size();
    const double step = static_cast<double>(v.clip->sample_rate) / frequency_;
    double pos = v.position;
    for (int f = 0; f < frames; ++f) {
      const auto i = static_cast<std::size_t>(pos);
      if (i >= n) {
        v.done = true;
        break;
      }
      const float frac = static_cast<float>(pos - static_cast<double>(i));
      const float next = i + 1 < n ? s[i + 1] : 0.0f;
      const float x = (s[i] + (next - s[i]) * frac) * v.volume;
      for (int c = 0; c < ch; ++c) out[f * ch + c] += x;
      pos += step;
    }
    v.position = pos;
    if (static_cast<std::size_t>(pos) >= n) v.done = true;
  }
  for (int k = 0; k < frames * ch; ++k) out[k] = std::clamp(out[k], -1.0f, 1.0f);
}

void SdlAudio::drop_finished() {
  std::vector<AudioClipPtr> release;  // freed after the lock is let go
  std::lock_guard lock(mutex_);
  for (auto it = voices_.begin(); it != voices_.end();) {
    if (it->done) {
      release.push_back(std::move(it->clip));
      it = voices_.erase(it);
    } else {
      ++it;
    }
  }
}

void SdlAudio::play(const AudioClipPtr& clip, std::uint32_t voice, float volume) {
  drop_finished();
  std::lock_guard lock(mutex_);
  auto it =
      std::find_if(voices_.begin(), voices_.end(), [&](const Voice& v) { return v.id == voice; });
  if (it == voices_.end()) it = voices_.insert(voices_.end(), Voice{voice, nullptr, 0, 1, false});
  // The old clip (if any) is released here on the main thread, under the lock but not by
  // the device's thread.
  it->clip = clip;
  it->position = 0;
  it->volume = std::max(volume, 0.0f);
  it->done = !clip || clip->samples.empty() || clip->sample_rate <= 0;
}

void SdlAudio::stop(std::uint32_t voice) {
  {
    std::lock_guard lock(mutex_);
    for (Voice& v : voices_)
      if (v.id == voice) v.done = true;
  }
  drop_finished();
}

void SdlAudio::stop_all() {
  {
    std::lock_guard lock(mutex_);
    for (Voice& v : voices_) v.done = true;
  }
  drop_finished();
}

int SdlAudio::sounding() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(
      std::count_if(voices_.begin(), voices_.end(), [](const Voice& v) { return !v.done; }));
}

Audio& attach_sdl_audio(Engine& engine, SdlAudioOptions options) {
  if (engine.backend<Audio>() == nullptr)
    engine.add_backend(std::make_unique<SdlAudio>(engine.log(), options));
  return attach_audio(engine);
}

}  // namespace ks
