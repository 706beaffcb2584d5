// Sound: clips (decoded PCM), sound players on scene objects, and the audio backend that
// mixes them. Headless runs use a backend that only records what was played and when, so
// tests can check a tune note by note.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace ks {

struct AudioClip {
  std::string name;
  int sample_rate = 44100;
  std::vector<float> samples;  // mono, -1..1
  double length_seconds() const {
    return sample_rate > 0 ? static_cast<double>(samples.size()) / sample_rate : 0.0;
  }
};
using AudioClipPtr = std::shared_ptr<AudioClip>;

// What was started, for tests and logs.
struct PlayRecord {
  std::string clip;
  double game_time = 0;
  std::uint64_t frame = 0;
  std::string source;  // path of the player's object
};

// The audio backend. The base class records; a device backend also plays.
class Audio : public Backend {
 public:
  virtual void play(const AudioClipPtr& clip, std::uint32_t voice, float volume);
  virtual void stop(std::uint32_t voice);
  std::uint32_t new_voice() { return next_voice_++; }
  const std::vector<PlayRecord>& played() const { return played_; }
  void record(PlayRecord r) { played_.push_back(std::move(r)); }

 private:
  std::vector<PlayRecord> played_;
  std::uint32_t next_voice_ = 1;
};

// A sound player on a scene object: one clip at a time; play() restarts from the beginning
// and cuts off whatever this player was playing.
class AudioSource : public Component {
 public:
  AudioClipPtr clip;
  float volume = 1;
  bool play_on_awake = false;
  void play();
  void stop();
  void awake() override;
  void on_disable() override { stop(); }

 private:
  std::uint32_t voice_ = 0;
};

template <>
struct FieldType<AudioClipPtr> {  // a clip path under assets/ (WAV), or null
  static void load(const Json& j, AudioClipPtr& v, LoadContext& ctx);
  static Json dump(const AudioClipPtr& v) { return v ? Json(v->name) : Json(nullptr); }
  static void remap(AudioClipPtr&, const RemapContext&) {}
};

// Reads a 16-bit PCM WAV file (mono or stereo, mixed to mono).
AudioClipPtr load_wav(const std::filesystem::path& file, const std::string& name);
// Writes a mono 16-bit PCM WAV file.
bool write_wav(const std::filesystem::path& file, const AudioClip& clip);

// Registers AudioSource and the WAV clip loader, and attaches the recording backend unless
// an Audio backend is attached already.
Audio& attach_audio(Engine& engine);

}  // namespace ks
