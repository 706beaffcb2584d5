// A headless run of the keyboard scene "1" (GameRun), the run's components, and the steps
// that every test of the run begins with: the keyboard built, then the intro played.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "game/scenes.h"
#include "hearts/pird_and_heart_manager.h"
#include "run/touch_ctrl.h"
#include "support/game_run.h"

namespace test {

class KeyboardRun {
 public:
  // The options of scene "1" with a seed; a test sets the rest (frame time, screen, render).
  static GameRun::Options options(std::uint64_t seed = 7) {
    GameRun::Options o;
    o.scene = game::kKeyboardScene;
    o.seed = seed;
    return o;
  }

  game::Touch_Ctrl& tc() { return *g.engine().scene().find_component<game::Touch_Ctrl>(); }
  game::Pird_And_Heart_Manager& hearts() {
    return *g.engine().scene().find_component<game::Pird_And_Heart_Manager>();
  }

  // Runs until the keyboard is built and the start button armed.
  void to_waiting() {
    ASSERT_GT(g.step_until([&] { return tc().can_wait_first_touch; }, 400), 0);
  }
  // Presses the start button and runs to the end of the intro (the keys swarm).
  void start_run() {
    g.tap("/Canvas/StartBtn");
    ASSERT_GT(g.step_until([&] { return tc().can_keys_mag; }, 400), 0);
  }

  GameRun g;
};

}  // namespace test
