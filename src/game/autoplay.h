// Autoplay: plays the game the way a player does, by touches on what is on screen. Each
// frame, before the input phase, it looks at the scene and may put a finger down on a
// visible button or key (and lifts it in the next frame): the title's start button, the
// keyboard scene's start and start-judge buttons, the judge button that is right for the
// question (the wrong one with a given probability), out of hearts the offered video or,
// when none is left to watch, replay (a simulated advertisement on screen is watched,
// sometimes tapped, and closed), and at the goal a key, an uncollected one first, tapped
// twice; in the painting scene a few strokes across the key, undo, redo,
// a slider, the picker, one more stroke and the back button. It never calls the game's operations;
// the touches go through the same input path as a finger. Demos, soak tests and benchmarks use it.
#pragma once

#include <memory>
#include <vector>

#include "engine/input.h"
#include "engine/random.h"
#include "engine/scene.h"

namespace game {

class RunController;
class Painter;

class Autoplay : public ks::Input::Source {
 public:
  // `errors`: the chance of answering a question wrongly (0..1); `seed` seeds its own random
  // source, so its choices do not change the game's draws.
  Autoplay(float errors, std::uint64_t seed);
  void pump(ks::Engine& engine, ks::Input& input) override;

  // Figures for tests and benchmarks.
  int taps() const { return taps_; }
  int wrong_answers() const { return wrong_answers_; }

 private:
  void tap(ks::Engine& engine, ks::Input& input, ks::Vec2 at, float pause);
  void play_title(ks::Engine& engine, ks::Input& input);
  void play_keyboard(ks::Engine& engine, ks::Input& input, RunController& run);
  void play_painting(ks::Engine& engine, ks::Input& input, Painter& painter);
  // A one-finger stroke through the given points, one point per frame.
  void stroke(ks::Engine& engine, std::vector<ks::Vec2> points, float pause);

  static constexpr int kFinger = 7;
  float errors_;
  ks::Random random_;
  bool finger_down_ = false;
  ks::Vec2 finger_at_{0, 0};
  double next_action_ = 0;        // game time of the next allowed touch
  double answer_at_ = -1;         // game time of the answer to the question on screen
  ks::ComponentRef scene_owner_;  // the component of the scene the state below belongs to
  int chosen_key_ = -1;           // the key being chosen at the goal
  int choice_taps_ = 0;
  bool looked_at_board_ = false;
  int paint_step_ = 0;  // the next action in the painting scene
  // The ad panel: since when it has offered nothing to watch (game time, -1: not shown).
  double panel_since_ = -1;
  static constexpr double kLoadPatience = 10, kVideoPatience = 3;
  // The network's advertisement: since when it is up, whether to tap it, and whether it was.
  double advert_since_ = -1;
  bool advert_click_ = false, advert_clicked_ = false;
  static constexpr double kAdvertWatch = 6;
  std::vector<ks::Vec2> stroke_;  // the stroke under way
  std::size_t stroke_at_ = 0;     // its next point
  int taps_ = 0;
  int wrong_answers_ = 0;
};

std::unique_ptr<ks::Input::Source> make_autoplay(float errors, std::uint64_t seed);

}  // namespace game
