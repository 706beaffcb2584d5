/*
 * Builds a headless runner over a temporary data folder and drives it frame by frame. Store
 * entries go in before start(), which turns the test's options into the runner's; after that,
 * touches reach the engine's Input backend and take effect as frames are stepped. Object lookups
 * by path throw when nothing is found, so a wrong path ends the test with its name.
 */
#include "support/game_run.h"

#include <stdexcept>

#include "engine/input.h"
#include "game/autoplay.h"
#include "game/register.h"
#include "platform/render.h"
#include "platform/widgets.h"

namespace test {

GameRun::GameRun() = default;
GameRun::~GameRun() = default;

void GameRun::start(const Options& o) {
  ks::RunOptions ro;
  ro.headless = true;
  ro.data_dir = dir_.path();
  ro.scene = o.scene;
  ro.seed = o.seed;
  ro.fixed_dt = o.dt;
  ro.render = o.render;
  ro.screen_w = o.screen_w;
  ro.screen_h = o.screen_h;
  // An empty path leaves the runner's own default in place.
  if (!o.assets_dir.empty()) ro.assets_dir = o.assets_dir;
  ro.autoplay = o.autoplay;
  ro.autoplay_errors = o.autoplay_errors;
  ro.ads = o.ads;
  ro.record = o.record;
  ro.language = o.language;
  // The test's hook is captured by copy, so it does not depend on the options outliving this call.
  // It runs after the game's components are registered and can build on them.
  auto setup = [extra = o.setup](ks::Engine& engine) {
    game::register_components(engine);
    if (extra) extra(engine);
  };
  runner_ = std::make_unique<ks::Runner>(ro, setup, game::make_autoplay);
  engine().log().echo = false;
}

ks::PrefStore& GameRun::prefs() {
  return ks::prefs(engine());
}

void GameRun::put_int(const std::string& key, int value) {
  // Needs no engine, so it works before start(); the store handle is a temporary that goes at the
  // end of the statement.
  ks::Log log;
  log.echo = false;
  ks::PrefStore::open(ks::prefs_path(dir_.path()), log)->set_int(key, value);
}

void GameRun::put_string(const std::string& key, const std::string& value) {
  ks::Log log;
  log.echo = false;
  ks::PrefStore::open(ks::prefs_path(dir_.path()), log)->set_string(key, value);
}

ks::GameObject& GameRun::get(const std::string& path) {
  ks::GameObject* o = find(path);
  if (o == nullptr) throw std::runtime_error("no object " + path);
  return *o;
}

ks::Vec2 GameRun::screen_point(const std::string& path) {
  const std::optional<ks::Vec2> p = ks::screen_point_of(get(path));
  if (!p) throw std::runtime_error(path + " is not on screen");
  return *p;
}

void GameRun::tap(const std::string& path) {
  // The point is taken once, so the release lands where the press did even if the object moves in
  // the frame between.
  const ks::Vec2 p = screen_point(path);
  finger_down(90, p);
  step();
  finger_up(90, p);
  step();
}

void GameRun::finger_down(int id, ks::Vec2 p) {
  engine().backend<ks::Input>()->finger_down(id, p);
}
void GameRun::finger_move(int id, ks::Vec2 p) {
  engine().backend<ks::Input>()->finger_move(id, p);
}
void GameRun::finger_up(int id, ks::Vec2 p) {
  engine().backend<ks::Input>()->finger_up(id, p);
}

}  // namespace test
