// The audio device backend: plays clips through an SDL2 audio device and, like the base
// Audio backend, records every play for tests and logs.
//
// Each voice (one per sound player) plays one clip at a time; play() restarts the voice from
// the clip's first sample, cutting off the note it was playing; stop() silences it. Voices
// are mixed by summing, resampled linearly from the clip's rate to the device's, and clipped
// to -1..1. The device's thread mixes under a lock; clips are never freed on that thread.
//
// Device: 44100 Hz float samples, stereo by default (SDL may give another rate or channel
// count; the mix follows what the device really has). When no device can be opened (no
// sound card, no sound server) the backend falls back to SDL's "dummy" driver, which takes
// the samples and discards them; if even that fails it only records. SDL_AUDIODRIVER
// chooses the driver as usual ("disk" writes the mix to SDL_DISKAUDIOFILE).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio.h"

namespace ks {

struct SdlAudioOptions {
  int frequency = 44100;
  int channels = 2;  // 1 or 2
  int buffer_frames = 1024;
  // Off: no device at all (the mixer can still be driven by mix(); for tests).
  bool open_device = true;
};

class SdlAudio : public Audio {
 public:
  explicit SdlAudio(Log& log, SdlAudioOptions options = {});
  ~SdlAudio() override;
  SdlAudio(const SdlAudio&) = delete;
  SdlAudio& operator=(const SdlAudio&) = delete;

  void play(const AudioClipPtr& clip, std::uint32_t voice, float volume) override;
  void stop(std::uint32_t voice) override;
  void stop_all();
  void scene_clearing(Engine&) override { stop_all(); }

  // Whether a device is open, which driver SDL chose ("pulseaudio", "alsa", "dummy",
  // "disk", ...; empty without a device), and the device's real format.
  bool has_device() const { return device_ != 0; }
  const std::string& driver() const { return driver_; }
  int frequency() const { return frequency_; }
  int channels() const { return channels_; }
  // Voices that are sounding now.
  int sounding() const;

  // Mixes the next `frames` frames of every voice into `out` (frames × channels floats,
  // overwritten). The device's thread calls this; tests call it without a device.
  void mix(float* out, int frames);

 private:
  struct Voice {
    std::uint32_t id = 0;
    AudioClipPtr clip;
    double position = 0;  // in clip samples
    float volume = 1;
    bool done = false;  // reached the end; removed on the main thread
  };
  void drop_finished();  // main thread only: releases the clips of finished voices
  static void callback(void* self, std::uint8_t* stream, int len);
  bool open(const SdlAudioOptions& o);

  mutable std::mutex mutex_;
  std::vector<Voice> voices_;
  std::uint32_t device_ = 0;
  bool subsystem_ = false;
  std::string driver_;
  int frequency_ = 44100, channels_ = 2;
};

// Registers AudioSource and the WAV loader (as attach_audio does) and attaches an SdlAudio
// backend, unless an Audio backend is attached already (that one is returned).
Audio& attach_sdl_audio(Engine& engine, SdlAudioOptions options = {});

}  // namespace ks
