#include "effects/melody_player.h"

#include "effects/sound_fx.h"

namespace game {

void MelodyPlayer::start() {
  start_routine(play_melody());
}

ks::Routine MelodyPlayer::play_melody() {
  next_note = 0;
  const std::string notes = melody;
  if (notes.empty()) co_return;  // an empty tune plays nothing
  for (;;) {
    const char ch = notes[static_cast<std::size_t>(next_note)];
    const int d = ch - '0';
    // Only the digits 1..9 naming an existing clip are notes; anything else ends the tune
    // for good (the notes before it have played).
    if (ch < '1' || ch > '9' || d > static_cast<int>(clips.size()) || !source) {
      engine().log().warning("tune stops at character " + std::to_string(next_note) + " of \"" +
                             notes + "\"");
      co_return;
    }
    source->clip = clips[static_cast<std::size_t>(d - 1)];
    // With sound off the tune keeps its time silently, so it goes on in step when turned on.
    if (sound_is_on(engine())) source->play();
    ++next_note;
    if (next_note == static_cast<std::int32_t>(notes.size())) next_note = 0;
    co_await ks::wait_seconds(0.8);
  }
}

void register_music(ks::Engine& engine) {
  engine.register_component<MelodyPlayer>("MelodyPlayer")
      .settings(KS_FIELDS(MelodyPlayer, melody, source, clips))
      .states(KS_FIELDS(MelodyPlayer, next_note));
}

}  // namespace game
