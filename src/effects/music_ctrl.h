// Music_Ctrl plays a looping tune written as a string of digits: digit d plays clip d - 1,
// one note every 0.8 seconds of game time, for as long as the component exists.
#pragma once

#include "platform/audio.h"

namespace game {

class Music_Ctrl : public ks::Component {
 public:
  std::string sound_line_str;
  std::int32_t sound_step = 0;
  ks::Ref<ks::AudioSource> m_AudioSource;
  std::vector<ks::AudioClipPtr> m_AudioClips;

  void start() override;

 private:
  ks::Routine Play_Sound();
};

void register_music(ks::Engine& engine);

}  // namespace game
