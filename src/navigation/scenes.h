// The game's scenes, by the names of their files under assets/scenes/: the title screen
// (loaded first), the keyboard scene of the runs and the painting scene.
#pragma once

namespace game {

inline constexpr char kTitleScene[] = "title";
inline constexpr char kKeyboardScene[] = "1";
inline constexpr char kPaintingScene[] = "2";

}  // namespace game
