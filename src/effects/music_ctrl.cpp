#include "effects/music_ctrl.h"

#include "effects/sound_fx.h"

namespace game {

void Music_Ctrl::start() {
  start_routine(Play_Sound());
}

ks::Routine Music_Ctrl::Play_Sound() {
  sound_step = 0;
  const std::string notes = sound_line_str;
  if (notes.empty()) co_return;  // an empty tune plays nothing
  for (;;) {
    const char ch = notes[static_cast<std::size_t>(sound_step)];
    const int d = ch - '0';
    // Only the digits 1..9 naming an existing clip are notes; anything else ends the tune
    // for good (the notes before it have played).
    if (ch < '1' || ch > '9' || d > static_cast<int>(m_AudioClips.size()) || !m_AudioSource) {
      engine().log().warning("tune stops at character " + std::to_string(sound_step) + " of \"" +
                             notes + "\"");
      co_return;
    }
    m_AudioSource->clip = m_AudioClips[static_cast<std::size_t>(d - 1)];
    // With sound off the tune keeps its time silently, so it goes on in step when turned on.
    if (Sound_Is_On(engine())) m_AudioSource->play();
    ++sound_step;
    if (sound_step == static_cast<std::int32_t>(notes.size())) sound_step = 0;
    co_await ks::wait_seconds(0.8);
  }
}

void register_music(ks::Engine& engine) {
  engine.register_component<Music_Ctrl>("Music_Ctrl")
      .setting("sound_line_str", &Music_Ctrl::sound_line_str)
      .state("sound_step", &Music_Ctrl::sound_step)
      .setting("m_AudioSource", &Music_Ctrl::m_AudioSource)
      .setting("m_AudioClips", &Music_Ctrl::m_AudioClips);
}

}  // namespace game
