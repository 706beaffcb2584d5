// A game run headless through the real runner: the real scenes from assets/, a fixed frame
// time, a seeded random source, touches fed through the Input backend, and the store and
// data folder of a fresh temporary folder.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/runner.h"
#include "engine/engine.h"
#include "navigation/scenes.h"
#include "platform/persistence.h"
#include "support/temp_dir.h"

namespace test {

class GameRun {
 public:
  struct Options {
    std::string scene = game::kTitleScene;
    float dt = 1.0f / 60.0f;
    std::uint64_t seed = 1;
    bool render = false;
    int screen_w = 1080, screen_h = 1920;
    std::filesystem::path assets_dir{};  // empty: the real assets/
    // The self-player (--autoplay) and its chance of a wrong answer.
    bool autoplay = false;
    float autoplay_errors = 0;
    std::filesystem::path ads{};     // scripted ad network outcomes (empty: the defaults)
    std::filesystem::path record{};  // the session record (--record), written by stop()
    // The locale's language (the store's choice, when there is one, wins over it).
    ks::Language language = ks::Language::chinese;
    // Called before the first scene loads, after the game's own set-up (backends of a test's).
    std::function<void(ks::Engine&)> setup{};
  };
  // Prepares a fresh data folder; call start() after putting entries or files there.
  GameRun();
  ~GameRun();
  void start(const Options& options);
  void start() { start(Options{}); }

  ks::Engine& engine() { return runner_->engine(); }
  ks::Runner& runner() { return *runner_; }
  ks::PrefStore& prefs();
  const std::filesystem::path& data_dir() const { return dir_.path(); }
  // Writes a preference before start() (through a store of its own).
  void put_int(const std::string& key, int value);
  void put_string(const std::string& key, const std::string& value);

  void step(int frames = 1) { runner_->step(frames); }
  // Ends the run (its record is written); the data folder stays until the GameRun goes.
  void stop() { runner_.reset(); }
  // Steps until pred() holds or `limit` frames have run; returns the frames run (-1: never).
  template <class Pred>
  int step_until(Pred pred, int limit = 2000) {
    for (int i = 1; i <= limit; ++i) {
      step();
      if (pred()) return i;
    }
    return -1;
  }
  ks::GameObject* find(const std::string& path) { return engine().scene().find(path); }
  ks::GameObject& get(const std::string& path);
  // Touches: a press and release on a widget (or an object seen by the main camera), over
  // two frames; and raw fingers in pixels (bottom-left origin).
  void tap(const std::string& path);
  ks::Vec2 screen_point(const std::string& path);
  void finger_down(int id, ks::Vec2 p);
  void finger_move(int id, ks::Vec2 p);
  void finger_up(int id, ks::Vec2 p);

 private:
  TempDir dir_;  // declared first: the runner goes before its data folder
  std::unique_ptr<ks::Runner> runner_;
};

}  // namespace test
