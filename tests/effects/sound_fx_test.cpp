// The sound effects through the recording audio backend: whole runs played by touches, and
// the title's sound button.
#include <gtest/gtest.h>

#include <map>

#include "backends/sim_ads/sim_ads.h"
#include "effects/sound_fx.h"
#include "hearts/birds_and_hearts.h"
#include "navigation/scenes.h"
#include "platform/audio.h"
#include "run/run_controller.h"
#include "support/game_run.h"
#include "title/title_screen.h"

namespace {

using game::Fx;

std::map<std::string, int> count_played(test::GameRun& g, std::size_t from = 0) {
  std::map<std::string, int> n;
  const auto& played = g.engine().backend<ks::Audio>()->played();
  for (std::size_t i = from; i < played.size(); ++i) ++n[played[i].clip];
  return n;
}
int count(const std::map<std::string, int>& n, Fx fx) {
  const auto it = n.find(game::fx_clip(fx));
  return it == n.end() ? 0 : it->second;
}

// A whole run by the self-player, some answers wrong: every event sounds as often as it
// happens. Each roll lands once and sends a bird, except the last one, after which the
// round has settled and no bird comes; each lost heart, each right and each wrong
// answer sounds; at the goal one key is highlighted and chosen; the buttons click.
TEST(SoundFx, EachEventOfARunPlaysItsSound) {
  test::GameRun g;
  test::GameRun::Options o;
  o.scene = game::kKeyboardScene;
  o.seed = 11;
  o.autoplay = true;
  o.autoplay_errors = 0.3f;
  g.start(o);
  auto& tc = *g.engine().scene().find_component<game::RunController>();
  auto& hearts = *g.engine().scene().find_component<game::BirdsAndHearts>();
  int wrong = 0;
  float dark = 0;
  bool choosing = false;
  int lost = 0, hearts_before = 0;
  for (int frames = 0; frames < 6000; ++frames) {
    g.step();
    wrong += tc.state().dark_flash_time > dark;  // each wrong answer starts the dark flash again
    dark = tc.state().dark_flash_time;
    lost += std::max(hearts_before - hearts.hearts_left, 0);
    hearts_before = hearts.hearts_left;
    choosing = choosing || tc.guide_text->active_self();
    if (choosing && tc.mask_panel_trans->active_self()) break;  // the choice is made
  }
  ASSERT_TRUE(choosing && tc.mask_panel_trans->active_self()) << "a key was chosen";
  ASSERT_EQ(tc.state().rolls, 11) << "11 rolls";
  ASSERT_GE(lost, 3) << "the seed loses every heart once: the ad panel gives one back";
  const auto n = count_played(g);
  EXPECT_EQ(count(n, Fx::landing), 11);
  EXPECT_EQ(count(n, Fx::bird_off), 10);
  EXPECT_EQ(count(n, Fx::right), 11);
  EXPECT_EQ(count(n, Fx::wrong), wrong);
  EXPECT_GT(wrong, 0);
  EXPECT_EQ(count(n, Fx::heart_lost), lost);
  EXPECT_EQ(count(n, Fx::key_highlighted), 1);
  EXPECT_EQ(count(n, Fx::key_chosen), 1);
  // Start, start-judge, one answer button per answer, the ad panel's watch button per video.
  int videos = 0;
  for (const auto& c : g.engine().backend<ks::SimAdNetwork>()->calls())
    videos += c["call"] == "show";
  EXPECT_EQ(videos, 1);
  EXPECT_EQ(count(n, Fx::button), 2 + 11 + wrong + videos);
  EXPECT_GT(n.at("sounds/note_1.wav") + n.at("sounds/note_3.wav"), 0) << "the melody too";
}

// The title's sound button turns every sound off and on, and the store remembers it.
TEST(SoundFx, TheTitlesSoundButtonSilencesEverythingAndIsRemembered) {
  test::GameRun g;
  g.start();
  auto label = [&] { return g.get("/Canvas/SoundButton/Text").get<ks::Text>()->text; };
  EXPECT_EQ(label(), "声音: 开");
  g.tap("/Canvas/SoundButton");
  EXPECT_EQ(label(), "声音: 关");
  EXPECT_EQ(g.prefs().get_int("sound_muted"), 1);
  const std::size_t before = g.engine().backend<ks::Audio>()->played().size();
  g.tap("/Canvas/StartButton");
  ASSERT_GT(g.step_until([&] { return g.engine().scene_name() == game::kKeyboardScene; }, 200), 0);
  auto& tc = *g.engine().scene().find_component<game::RunController>();
  ASSERT_GT(g.step_until([&] { return tc.state().start_armed; }, 600), 0);
  g.tap("/Canvas/StartButton");
  g.step(300);  // the melody's notes come every 0.8 s
  EXPECT_EQ(g.engine().backend<ks::Audio>()->played().size(), before) << "not a sound";

  // Back on the title the button shows the stored choice; on again, sounds come back.
  g.engine().load_scene(game::kTitleScene);
  g.step(2);
  EXPECT_EQ(label(), "声音: 关");
  g.tap("/Canvas/SoundButton");
  EXPECT_EQ(label(), "声音: 开");
  EXPECT_EQ(g.prefs().get_int("sound_muted"), 0);
  const std::size_t on = g.engine().backend<ks::Audio>()->played().size();
  g.tap("/Canvas/StartButton");
  EXPECT_EQ(count(count_played(g, on), Fx::button), 1);
}

}  // namespace
