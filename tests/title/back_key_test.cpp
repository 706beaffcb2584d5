// The back key (Escape) in each scene: the keyboard scene goes back to the title, the
// title quits the game; what the player committed stays in the store.
#include <gtest/gtest.h>

#include "engine/input.h"
#include "engine/input_script.h"
#include "navigation/scenes.h"
#include "support/game_run.h"

namespace {

TEST(BackKey, GoesBackOneSceneOrQuitsFromTheTitle) {
  struct Case {
    const char* scene;
    const char* then;  // the scene after the back key
    bool quits;
  };
  for (const Case& c :
       {Case{"title", "title", true}, Case{"1", "title", false}, Case{"2", "1", false}}) {
    SCOPED_TRACE(c.scene);
    test::GameRun run;
    run.put_string("keyboard_num", "@1");
    run.start({.scene = c.scene});
    run.step(30);
    EXPECT_FALSE(run.runner().quit_requested());
    run.engine().backend<ks::Input>()->press_back();
    run.step();
    EXPECT_EQ(run.engine().scene_name(), c.then);
    EXPECT_EQ(run.runner().quit_requested(), c.quits);
    EXPECT_EQ(run.prefs().get_string("keyboard_num"), "@1");
  }
}

TEST(BackKey, ScriptedBackKeyInTheKeyboardSceneReturnsToTheTitle) {
  test::GameRun run;
  run.start({.scene = game::kKeyboardScene});
  auto script = ks::ScriptedInput::from_json(
      ks::Json::parse(R"([{"frame": 40, "type": "back", "comment": "Escape"}])"), "test");
  run.engine().backend<ks::Input>()->add_source(
      std::make_unique<ks::ScriptedInput>(std::move(script)));
  run.step(39);
  EXPECT_EQ(run.engine().scene_name(), game::kKeyboardScene);
  run.step();
  EXPECT_EQ(run.engine().scene_name(), game::kTitleScene);
}

}  // namespace
