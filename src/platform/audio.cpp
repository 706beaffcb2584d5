/*
 * Turns WAV files into mono float clips and back, and plays them through sound players on scene
 * objects. A player takes a voice number from the attached Audio at its first play; each start
 * then cuts that voice, adds a record and hands the clip over. The base Audio makes no sound, so
 * with it the record is the only result. Clip fields hold paths, which the asset store resolves
 * with load_wav. attach_audio registers both the player component and that loader, so it belongs
 * before the loading of a scene that uses them.
 */
#include "platform/audio.h"

#include <cstring>
#include <fstream>

#include "engine/assets.h"
#include "engine/json_file.h"

namespace ks {

void Audio::play(const AudioClipPtr&, std::uint32_t, float) {}
void Audio::stop(std::uint32_t) {}

void AudioSource::awake() {
  if (play_on_awake) play();
}

void AudioSource::play() {
  Audio* audio = engine().backend<Audio>();
  if (audio == nullptr || !clip) return;
  // 0 means that no voice was taken yet; new_voice() counts from 1, so stop() before the first
  // play has nothing to do.
  if (voice_ == 0) voice_ = audio->new_voice();
  audio->stop(voice_);
  audio->record({clip->name, engine().game_time(), engine().frame_count(), object().path()});
  audio->play(clip, voice_, volume);
}

void AudioSource::stop() {
  Audio* audio = engine().backend<Audio>();
  if (audio != nullptr && voice_ != 0) audio->stop(voice_);
}

void FieldType<AudioClipPtr>::load(const Json& j, AudioClipPtr& v, LoadContext& ctx) {
  if (j.is_null()) {
    v = nullptr;
    return;
  }
  if (!j.is_string()) ctx.fail("expected a clip path or null");
  try {
    v = ctx.engine.assets().get<AudioClip>(j.get<std::string>());
  } catch (const AssetError& e) {
    ctx.fail(e.what());
  }
}

namespace {
std::uint32_t u32(const unsigned char* p) {
  // The top byte is cast before the shift because a byte of 0x80 or more, shifted by 24, does not
  // fit a signed int.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t u16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}
}  // namespace

namespace {
// The game's sounds are a few hundred kilobytes; this is over six minutes of 16-bit stereo.
constexpr std::size_t kMaxSoundFileBytes = std::size_t{64} << 20;
}  // namespace

AudioClipPtr load_wav(const std::filesystem::path& file, const std::string& name) {
  std::vector<unsigned char> d;
  try {
    const std::string bytes = read_whole_file(file, kMaxSoundFileBytes);
    d.assign(bytes.begin(), bytes.end());
  } catch (const FileError&) {
    return nullptr;
  }
  if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 ||
      std::memcmp(d.data() + 8, "WAVE", 4) != 0)
    return nullptr;
  int channels = 0, rate = 0, bits = 0;
  std::size_t pos = 12;
  auto clip = std::make_shared<AudioClip>();
  clip->name = name;
  while (pos + 8 <= d.size()) {
    const std::uint32_t size = u32(&d[pos + 4]);
    const std::size_t body = pos + 8;
    // Compared with the bytes left, so a false size cannot lead past the end; the loop condition
    // keeps the subtraction from going below zero.
    if (size > d.size() - body) return nullptr;
    if (std::memcmp(&d[pos], "fmt ", 4) == 0 && size >= 16) {
      if (u16(&d[body]) != 1) return nullptr;  // PCM only
      channels = u16(&d[body + 2]);
      rate = static_cast<int>(u32(&d[body + 4]));
      bits = u16(&d[body + 14]);
    } else if (std::memcmp(&d[pos], "data", 4) == 0) {
      // Both values start at 0, so a data chunk that comes before the format chunk is refused
      // here.
      if (channels < 1 || bits != 16) return nullptr;
      // 400 bytes of stereo make 100 frames; an incomplete frame at the end is dropped.
      const std::size_t frames = size / (2u * static_cast<unsigned>(channels));
      clip->samples.resize(frames);
      for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (int c = 0; c < channels; ++c)
          sum += static_cast<std::int16_t>(u16(&d[body + (i * channels + c) * 2])) / 32768.0f;
        clip->samples[i] = sum / channels;
      }
    }
    // Chunks are padded to an even length: a size of 5 advances by 6.
    pos = body + size + (size & 1);
  }
  if (rate <= 0) return nullptr;
  clip->sample_rate = rate;
  return clip;
}

bool write_wav(const std::filesystem::path& file, const AudioClip& clip) {
  std::string s = "RIFF";
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(clip.samples.size() * 2);
  // The RIFF size leaves out its own first 8 bytes: 10 samples give 20 data bytes, a size of 56
  // and a file of 64.
  put32(s, 36 + data_bytes);
  s += "WAVEfmt ";
  put32(s, 16);
  put16(s, 1);
  put16(s, 1);
  put32(s, static_cast<std::uint32_t>(clip.sample_rate));
  put32(s, static_cast<std::uint32_t>(clip.sample_rate * 2));
  put16(s, 2);
  put16(s, 16);
  s += "data";
  put32(s, data_bytes);
  for (float f : clip.samples) {
    const float c = f < -1 ? -1 : f > 1 ? 1 : f;
    put16(s, static_cast<std::uint16_t>(static_cast<std::int16_t>(c * 32767.0f)));
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(s.data(), static_cast<std::streamsize>(s.size()));
  return static_cast<bool>(out);
}

Audio& attach_audio(Engine& engine) {
  if (engine.type<AudioSource>() == nullptr) {
    engine.register_component<AudioSource>("AudioSource")
        .settings(KS_FIELDS(AudioSource, clip, volume, play_on_awake));
    engine.assets().set_loader<AudioClip>(
        [](const std::filesystem::path& f, const std::string& n) { return load_wav(f, n); });
  }
  if (Audio* a = engine.backend<Audio>()) return *a;
  return static_cast<Audio&>(engine.add_backend(std::make_unique<Audio>()));
}

}  // namespace ks
