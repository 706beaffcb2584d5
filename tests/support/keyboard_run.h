// A headless run of the keyboard scene "1" (GameRun), the run's components, and the steps
// that every test of the run begins with: the keyboard built, then the intro played.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "hearts/birds_and_hearts.h"
#include "navigation/scenes.h"
#include "run/run_controller.h"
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

  game::RunController& tc() { return *g.engine().scene().find_component<game::RunController>(); }
  game::BirdsAndHearts& hearts() {
    return *g.engine().scene().find_component<game::BirdsAndHearts>();
  }

  // Runs until the keyboard is built and the start button armed.
  void to_waiting() {
    ASSERT_GT(g.step_until([&] { return tc().state().start_armed; }, 400), 0);
  }
  // Presses the start button and runs to the end of the intro (the keys swarm).
  void start_run() {
    g.tap("/Canvas/StartButton");
    ASSERT_GT(g.step_until([&] { return tc().state().keys_swarm; }, 400), 0);
  }

  GameRun g;
};

}  // namespace test
