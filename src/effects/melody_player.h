// MelodyPlayer plays a looping tune written as a string of digits: digit d plays clip d - 1,
// one note every 0.8 seconds of game time, for as long as the component exists.
#pragma once

#include "platform/audio.h"

namespace game {

class MelodyPlayer : public ks::Component {
 public:
  std::string melody;
  std::int32_t next_note = 0;
  ks::Ref<ks::AudioSource> source;
  std::vector<ks::AudioClipPtr> clips;

  void start() override;

 private:
  ks::Routine play_melody();
};

void register_music(ks::Engine& engine);

}  // namespace game
