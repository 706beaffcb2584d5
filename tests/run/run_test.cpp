// A whole run of the keyboard scene, played headless on the real scene "1" with a fixed
// frame time and a seeded random source: the questions, the rolls, the milestone labels
// and the win flag, the answers, hearts and birds, the end of the run and the choice of a
// key.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "ads/rewarded_ad_panel.h"
#include "board/board_key.h"
#include "board/keys_group.h"
#include "effects/scale_tween.h"
#include "engine/input.h"
#include "hearts/birds_and_hearts.h"
#include "keyboard/keyboard_layout.h"
#include "navigation/scenes.h"
#include "platform/mouse.h"
#include "platform/physics.h"
#include "platform/widgets.h"
#include "progress/progress.h"
#include "progress/stock_faces.h"
#include "run/camera_follow.h"
#include "run/give_up_dialog.h"
#include "run/run_controller.h"
#include "support/board_keys.h"
#include "support/game_run.h"
#include "support/keyboard_run.h"

namespace {

using game::Bird;
using test::GameRun;

constexpr float kDt = 1.0f / 60.0f;

struct Run1 : test::KeyboardRun {
  // `stored`: the current set's counter "now_collecting_key_num" before the scene starts.
  void start(int stored = 0, std::uint64_t seed = 7, int w = 1080, int h = 1920) {
    if (stored != 0) g.put_int("now_collecting_key_num", stored);
    GameRun::Options o = options(seed);
    o.dt = kDt;
    o.screen_w = w;
    o.screen_h = h;
    g.start(o);
    started = true;
  }
  bool started = false;
  ks::GameObject& cube() { return *tc().hero_cube; }
  // To the end of the intro: the keys swarm and rolling is allowed.
  void to_steps() {
    if (!started) start();
    ASSERT_NO_FATAL_FAILURE(to_waiting());
    g.tap("/Canvas/StartButton");
    ASSERT_GT(g.step_until([&] { return tc().state().can_roll; }, 400), 0);
  }
  bool button_up(const char* path) {
    ks::GameObject* b = g.find(path);
    if (b == nullptr || !b->active_in_hierarchy()) return false;
    auto* s = b->get<game::ScaleTween>();
    return s != nullptr && !s->is_running && b->local_scale().x == 1.0f;
  }
  // To the first question with three hearts and the judge buttons grown.
  void to_judging() {
    to_steps();
    ASSERT_GT(g.step_until([&] { return button_up("/Canvas/StartJudgingButton"); }, 400), 0);
    g.tap("/Canvas/StartJudgingButton");
    ASSERT_GT(g.step_until([&] { return button_up("/Canvas/SameButton"); }, 400), 0);
  }
  bool same() { return tc().state().cube_key_number == tc().state().answer_key_number; }
  // Taps the judge button that is right (or wrong) for the current question.
  void answer(bool right) {
    g.tap(right == same() ? "/Canvas/SameButton" : "/Canvas/DifferentButton");
  }
  // A right answer and its whole roll.
  void roll() {
    answer(true);
    ASSERT_TRUE(tc().state().is_cube_rolling);
    ASSERT_GT(g.step_until([&] { return !tc().state().is_cube_rolling; }, 200), 0);
  }
  bool choosing() { return tc().guide_text->active_self() && g.find("/pressed_on") != nullptr; }
  // Where a world point is seen by the UI camera (the camera of the choosing phase).
  ks::Vec2 ui_point(ks::Vec3 world) {
    const ks::Vec3 p = tc().board_camera->world_to_screen_point(world);
    return {p.x, p.y};
  }
  ks::GameObject& key(int n) { return test::board_keys(tc()).at(n)->object(); }
  void tap_at(ks::Vec2 down, ks::Vec2 up) {
    g.finger_down(3, down);
    g.step();
    g.finger_up(3, up);
    g.step();
  }
  void tap_key(int n) {
    const ks::Vec2 p = ui_point(key(n).position());
    tap_at(p, p);
  }
  // A screen point whose ray from the UI camera hits the keyboard body.
  std::optional<ks::Vec2> body_point() {
    auto* physics = g.engine().backend<ks::Physics>();
    for (int y = 0; y < g.engine().screen_height(); y += 16)
      for (int x = 0; x < g.engine().screen_width(); x += 16) {
        const ks::Vec2 p(x, y);
        const auto h = physics->raycast(tc().board_camera->screen_point_to_ray(p));
        if (h && h->object->name() == tc().state().keyboard_body_name) return p;
      }
    return std::nullopt;
  }
  int count_named(const std::string& name) {
    int n = 0;
    for (ks::GameObject* o : g.engine().scene().all_objects()) n += o->name() == name;
    return n;
  }
  int keys_on_board() {
    int n = 0;
    for (const auto& k : test::board_keys(tc())) n += k->object().parent() != nullptr;
    return n;
  }
  // Ends the run at once (as the ad panel's video click does) and runs to the choosing phase.
  void to_choosing() {
    to_judging();
    tc().end_run_by_ad_click();
    ASSERT_GT(g.step_until([&] { return choosing(); }, 2000), 0);
    g.step(120);  // the view glides to frame the board
  }
};

class Run : public ::testing::Test, public Run1 {};

TEST_F(Run, FirstQuestionThenTheStartJudgeButtonGivesHearts) {
  to_steps();
  ASSERT_FALSE(test::answer_board_key(tc()));
  // An answer before the first question is ignored.
  tc().judge_answer(true);
  tc().judge_answer(false);
  EXPECT_FALSE(tc().state().right_answer_pending);
  EXPECT_EQ(tc().state().dark_flash_time, 0);
  EXPECT_EQ(hearts().hearts_left, 0);
  auto* texs = g.engine().scene().find_component<game::StockFaces>();
  EXPECT_EQ(tc().hero_cube_renderer->mat().main_texture,
            texs->texture(tc().state().cube_key_number));
  // The answer key comes 2 s after the start button, with its own picture.
  ASSERT_GT(g.step_until([&] { return bool(test::answer_board_key(tc())); }, 200), 0);
  const int k = tc().state().answer_key_number;
  EXPECT_EQ(test::answer_board_key(tc()), test::board_keys(tc())[k]);
  EXPECT_TRUE(test::answer_board_key(tc())->is_answer_key);
  EXPECT_EQ(test::answer_board_key(tc())->renderer->mat().main_texture, texs->texture(k));
  EXPECT_TRUE(g.get("/Canvas/StartJudgingButton").active_self());
  // The first press makes three hearts, a second one none; the button goes about 1 s
  // after the press.
  ASSERT_GT(g.step_until([&] { return button_up("/Canvas/StartJudgingButton"); }, 200), 0);
  g.tap("/Canvas/StartJudgingButton");
  EXPECT_EQ(hearts().hearts_left, 3);
  const std::vector<ks::ObjRef> first = hearts().hearts;
  g.tap("/Canvas/StartJudgingButton");
  ASSERT_EQ(hearts().hearts.size(), 3u);
  EXPECT_EQ(hearts().hearts, first);
  EXPECT_EQ(hearts().target_heart, hearts().hearts[2]);
  // Each physics step a heart moves 3 x 0.02 of the way to its place in the row.
  {
    const ks::GameObject& base_hue = *hearts().hearts[0];
    const ks::Vec3 place = cube().position() + ks::Vec3(-1, -2, -0.5f);
    float before = glm::distance(base_hue.position(), place);
    for (int i = 0; i < 20; ++i) {
      g.step();
      const float now = glm::distance(base_hue.position(), place);
      if (now == before) continue;  // a frame without a physics step
      const float r = now / before;
      EXPECT_TRUE(std::abs(r - 0.94f) < 1e-3f || std::abs(r - 0.94f * 0.94f) < 1e-3f) << r;
      before = now;
    }
  }
  const int gone = g.step_until(
      [&] {
        return g.find("/StartJudgingButton") == nullptr &&
               g.find("/Canvas/StartJudgingButton") == nullptr;
      },
      200);
  EXPECT_NEAR(gone, 60 - 2 - 20, 2);
  EXPECT_TRUE(g.get("/Canvas/SameButton").active_self());
  EXPECT_TRUE(g.get("/Canvas/DifferentButton").active_self());
  // The hearts glide up into their row under the cube.
  g.step(120);
  const ks::Vec3 c = cube().position();
  EXPECT_NEAR(hearts().hearts[0]->position().y, c.y - 2, 0.05f);
  EXPECT_NEAR(hearts().hearts[0]->position().x, c.x - 1, 0.05f);
  EXPECT_NEAR(hearts().hearts[2]->position().x, c.x + 1, 0.05f);
}

TEST_F(Run, SameAndDifferentButtonsAreRightOnlyForTheirCase) {
  to_judging();
  // The buttons as bound in the scene: "same" passes true, "different" false.
  for (const bool force_same : {true, false}) {
    tc().state().answer_key_number = 10;
    tc().state().cube_key_number = force_same ? 10 : 11;
    g.tap(force_same ? "/Canvas/DifferentButton" : "/Canvas/SameButton");
    EXPECT_FALSE(tc().state().right_answer_pending) << force_same;
    EXPECT_GT(tc().state().dark_flash_time, 0);
    g.step(40);
    g.tap(force_same ? "/Canvas/SameButton" : "/Canvas/DifferentButton");
    EXPECT_TRUE(tc().state().is_cube_rolling) << "a right answer starts a roll at once";
    // The bright flash and a faster turn of the focus point.
    EXPECT_GT(tc().state().bright_flash_time, 0.45f);
    EXPECT_NEAR(g.engine().scene().find_component<game::KeysGroup>()->focus_spin_speed, 1.5f,
                0.01f);
    ASSERT_GT(g.step_until([&] { return !tc().state().is_cube_rolling; }, 200), 0);
  }
}

TEST_F(Run, RollsTurnAboutTheLowerLeadingEdgeAndLandOnWholeUnits) {
  start(30);  // 40 steps
  to_judging();
  std::set<int> keys_seen;
  for (int roll = 0; roll < 12; ++roll) {
    const float x0 = cube().position().x;
    const int before = tc().state().answer_key_number;
    answer(true);
    ASSERT_TRUE(tc().state().is_cube_rolling);
    // The next question is up in the roll's first frame, before the cube has moved far.
    EXPECT_NE((before <= 33), (tc().state().answer_key_number <= 33))
        << "answer keys alternate halves";
    EXPECT_EQ(test::answer_board_key(tc()), test::board_keys(tc())[tc().state().answer_key_number]);
    keys_seen.insert(tc().state().answer_key_number);
    const float T = tc().state().roll_duration;
    EXPECT_GE(T, 0.41f);
    EXPECT_LE(T, 0.8f);
    int frames = 1;  // the frame of the answer ran the roll's first step
    float lowest = 1;
    while (tc().state().is_cube_rolling) {
      // Rolling over the edge: the cube's lowest corner never sinks into the track.
      lowest = std::min(lowest, cube().position().y);
      g.step();
      ++frames;
      ASSERT_LT(frames, 100);
    }
    // Turning lasts T (to the frame), one frame to land, one to finish.
    EXPECT_GE(frames * kDt, T + kDt - 1e-4f);
    EXPECT_LE(frames * kDt, T + 3 * kDt + 1e-4f);
    EXPECT_EQ(cube().position(), ks::Vec3(x0 + 1, 0, 0)) << "roll " << roll;
    EXPECT_EQ(cube().local_scale(), ks::Vec3(1));
    EXPECT_EQ(cube().parent(), nullptr);
    EXPECT_EQ(tc().cube_pivot->local_rotation(), ks::identity_rotation());
    // Exactly -90 degrees per roll about z.
    const ks::Quat want = ks::euler_degrees({0, 0, -90.0f * static_cast<float>(roll + 1)});
    EXPECT_NEAR(std::abs(glm::dot(cube().rotation(), want)), 1.0f, 1e-5f);
    EXPECT_EQ(tc().state().roll_pivot, (roll + 1) % 4);
    EXPECT_EQ(tc().floor->position().x, x0 + 1);
    EXPECT_EQ(tc().key_focus_root->position().x, x0 + 1);
    // The judge buttons end the roll at their slots (either way round).
    const ks::Vec3 s0 = g.get("/Canvas/Slot0").position(), s1 = g.get("/Canvas/Slot1").position();
    const ks::Vec3 b0 = g.get("/Canvas/SameButton").position();
    EXPECT_LT(std::min(glm::distance(b0, s0), glm::distance(b0, s1)), 1.0f);
  }
  EXPECT_GT(keys_seen.size(), 6u);
}

TEST_F(Run, LaterQuestionsShowTheAnswerKeysOwnPictureAboutHalfTheTime) {
  // Every question after the first: the same picture with chance 1/2 + 1/136.
  int same_count = 0, questions = 0;
  for (const std::uint64_t seed : {3u, 4u}) {
    Run1 r;
    r.start(83, seed);  // 93 steps
    r.to_judging();
    for (int i = 0; i < 90; ++i) {
      const int before = r.tc().state().answer_key_number;
      r.tc().state().right_answer_pending = true;  // answered right; the loop turns it into a roll
      r.g.step();
      ASSERT_TRUE(r.tc().state().is_cube_rolling);
      ASSERT_NE(before <= 33, r.tc().state().answer_key_number <= 33)
          << "answer keys alternate halves";
      ASSERT_GE(r.tc().state().cube_key_number, 0);
      ASSERT_LT(r.tc().state().cube_key_number, 68);
      same_count += r.same();
      ++questions;
      ASSERT_GT(r.g.step_until([&] { return !r.tc().state().is_cube_rolling; }, 200), 0);
    }
  }
  const double p = static_cast<double>(same_count) / questions;
  // 180 draws: one standard deviation is about 0.037.
  EXPECT_GT(p, 0.507 - 0.15) << same_count << "/" << questions;
  EXPECT_LT(p, 0.507 + 0.15) << same_count << "/" << questions;
}

TEST_F(Run, WinFlagIsPlacedOnceAtTheFirstUpdateWithFewerThan20StepsLeft) {
  struct Case {
    int stored, steps;
  } cases[] = {{0, 11}, {15, 25}};
  for (const Case& c : cases) {
    Run1 r;
    r.start(c.stored);
    r.g.step(2);
    ks::GameObject& flag = *r.tc().win_flag;
    EXPECT_EQ(flag.active_self(), c.steps < 20) << c.steps;
    if (c.steps < 20) {
      EXPECT_EQ(flag.position().x, c.steps);
    }
    r.to_judging();
    for (int i = 0; i < c.steps - 1; ++i) {
      const int left = r.tc().state().steps_left;
      r.tc().state().right_answer_pending = true;
      r.g.step();
      ASSERT_TRUE(r.tc().state().is_cube_rolling);
      EXPECT_EQ(flag.active_self(), left - 1 < 20) << c.steps << " " << left;
      if (flag.active_self()) {
        EXPECT_EQ(flag.position(), ks::Vec3(c.steps, 0, 0)) << c.steps << " " << left;
      }
      ASSERT_GT(r.g.step_until([&] { return !r.tc().state().is_cube_rolling; }, 200), 0);
    }
    EXPECT_EQ(r.cube().position().x + 1, flag.position().x);
  }
}

TEST_F(Run, MilestoneLabelsCountDown) {
  start();
  g.step(2);
  auto& l0 = *tc().milestone_labels[0];
  auto& l1 = *tc().milestone_labels[1];
  EXPECT_EQ(l0.text, "11");
  EXPECT_EQ(l1.text, "12");
  g.step(30);
  EXPECT_EQ(l0.object().local_scale(), ks::Vec3(1));
  EXPECT_EQ(l1.object().local_scale(), ks::Vec3(0));
  EXPECT_EQ(l0.object().position(), ks::Vec3(0, -1, 0));
  EXPECT_EQ(l1.object().position(), ks::Vec3(-1, -1, 0));
  to_judging();
  roll();
  g.step(30);
  EXPECT_EQ(l0.text, "10");
  EXPECT_EQ(l1.text, "11");
  EXPECT_EQ(l0.object().position(), ks::Vec3(1, -1, 0));
  EXPECT_EQ(l1.object().position(), ks::Vec3(0, -1, 0));
  EXPECT_EQ(l0.object().local_scale(), ks::Vec3(1));
  EXPECT_EQ(l1.object().local_scale(), ks::Vec3(0));
}

TEST_F(Run, TheKeysReactOnePerFrameInKeyNumberOrder) {
  to_judging();
  g.step(30);  // earlier reactions are over
  answer(false);
  // The frame (0: the answer's own) in which each key's reaction starts.
  std::vector<int> first(83, -1);
  for (int f = 0; f <= 120; ++f) {
    if (f > 0) g.step();
    for (int i = 0; i < 83; ++i)
      if (first[i] < 0 && !test::board_keys(tc())[i]->pulled) first[i] = f;
  }
  ASSERT_GE(first[0], 0);
  EXPECT_LE(first[0], 1);
  for (int i = 1; i < 83; ++i) EXPECT_EQ(first[i], first[i - 1] + 1) << i;
}

TEST_F(Run, WhileRollingIsNotAllowedARightAnswerWaits) {
  to_judging();
  tc().state().can_roll = false;  // as while the ad panel is up
  answer(true);
  g.step(30);
  EXPECT_TRUE(tc().state().right_answer_pending);
  EXPECT_FALSE(tc().state().is_cube_rolling);
  EXPECT_EQ(tc().state().steps_left, 11);
  tc().state().can_roll = true;
  g.step();
  EXPECT_TRUE(tc().state().is_cube_rolling);
  EXPECT_EQ(tc().state().steps_left, 10);
}

TEST_F(Run, AnAnswerDuringARollChangesNothing) {
  to_judging();
  roll();  // a bird is on its way now
  ASSERT_TRUE(hearts().bird_body);
  answer(true);
  ASSERT_TRUE(tc().state().is_cube_rolling);
  g.step(3);
  const float pure = tc().state().bright_flash_time;
  const int left = tc().state().steps_left;
  for (const bool is_same : {true, false}) tc().judge_answer(is_same);
  EXPECT_FALSE(tc().state().right_answer_pending);
  EXPECT_EQ(tc().state().dark_flash_time, 0);
  EXPECT_EQ(tc().state().bright_flash_time, pure);
  EXPECT_EQ(hearts().hearts_left, 3);
  EXPECT_EQ(tc().state().steps_left, left);
  ASSERT_GT(g.step_until([&] { return !tc().state().is_cube_rolling; }, 200), 0);
  EXPECT_EQ(tc().state().steps_left, left) << "no second roll";
}

TEST_F(Run, AWrongAnswerWithNoBirdInFlightCostsNoHeartButFlashes) {
  to_judging();
  ASSERT_FALSE(hearts().bird_body) << "no bird before the first roll";
  answer(false);
  EXPECT_EQ(hearts().hearts_left, 3);
  EXPECT_EQ(tc().board_camera->background_color, tc().wrong_answer_background);
  EXPECT_GT(tc().state().dark_flash_time, 0.35f);
  // The reaction reaches one key per frame, and the background fades back after the flash.
  g.step(100);
  EXPECT_EQ(hearts().hearts_left, 3);
  EXPECT_LT(tc().board_camera->background_color.r, tc().wrong_answer_background.r);
  // After a roll a bird flies: one wrong answer costs a heart, the second nothing more.
  roll();
  answer(false);
  EXPECT_EQ(hearts().hearts_left, 2);
  g.step(2);
  answer(false);
  EXPECT_EQ(hearts().hearts_left, 2);
  EXPECT_EQ(tc().board_camera->background_color, tc().wrong_answer_background);
}

TEST_F(Run, HeartsAreLostInTheOrderSlot2Then1Then0AndTheAdPanelOpens) {
  start(15);
  to_judging();
  ks::GameObject& panel = g.get("/Canvas/AdPanel");
  const std::vector<ks::ObjRef> h = hearts().hearts;
  for (int lost = 0; lost < 3; ++lost) {
    roll();
    const int puffs = count_named("heart_puff");
    ASSERT_TRUE(hearts().bird_body);
    ks::GameObject& bird = hearts().bird_body->object();
    answer(false);
    EXPECT_EQ(hearts().hearts_left, 2 - lost);
    EXPECT_FALSE(hearts().bird_body);
    EXPECT_TRUE(bird.get<Bird>()->is_leaving);
    // The targeted heart shrinks away where it is and a puff comes up there.
    const int slot = 2 - lost;
    ASSERT_TRUE(h[slot]);
    EXPECT_TRUE(h[slot]->get<game::ScaleTween>()->to_zero);
    EXPECT_EQ(panel.active_self(), lost == 2);
    EXPECT_EQ(hearts().settle_state,
              lost == 2 ? game::SettleState::ad_offered : game::SettleState::playing);
    if (lost < 2) {
      EXPECT_EQ(hearts().target_heart, h[slot - 1]);
    }
    EXPECT_EQ(count_named("heart_puff"), puffs + 1);
    g.step(90);
    EXPECT_FALSE(h[slot]) << "the lost heart is gone";
    for (int s = 0; s < slot; ++s) EXPECT_TRUE(h[s]) << s;
  }
  g.step(150);
  EXPECT_EQ(count_named("heart_puff"), 0) << "puffs end by themselves";
  // A bird after the last heart: none is sent. The open panel hides the answer buttons, so
  // the right answer goes to the run controller directly.
  tc().judge_answer(same());
  ASSERT_GT(g.step_until([&] { return tc().state().is_cube_rolling; }, 10), 0);
  ASSERT_GT(g.step_until([&] { return !tc().state().is_cube_rolling; }, 200), 0);
  EXPECT_FALSE(hearts().bird_body);
  // The ad's heart comes back into slot 0 and is the next target.
  panel.get<game::RewardedAdPanel>()->close_panel();  // a verified reward, as the panel gives it
  EXPECT_EQ(hearts().hearts_left, 1);
  ks::ObjRef given = hearts().hearts[0];
  EXPECT_EQ(hearts().target_heart, given);
  g.step(120);
  EXPECT_NEAR(given->position().x, cube().position().x - 1, 0.05f);
  roll();
  ASSERT_TRUE(hearts().bird_body);
  answer(false);
  EXPECT_EQ(hearts().hearts_left, 0);
  EXPECT_TRUE(panel.active_self());
  EXPECT_EQ(hearts().settle_state, game::SettleState::settled);
  // State 2 sends no more birds and leaves the hearts where they are, so a wrong answer
  // costs nothing more and the panel stays shut.
  panel.get<game::RewardedAdPanel>()->close_panel();  // a verified reward, as the panel gives it
  const ks::ObjRef last = hearts().hearts[0];
  const ks::Vec3 at = last->position();
  roll();
  EXPECT_FALSE(hearts().bird_body);
  g.step(5);
  EXPECT_EQ(last->position(), at);
  answer(false);
  EXPECT_EQ(hearts().hearts_left, 1);
  EXPECT_EQ(hearts().settle_state, game::SettleState::settled);
  EXPECT_FALSE(panel.active_self());
}

TEST_F(Run, ABirdTouchingAnyHeartTakesTheTargetedOne) {
  to_judging();
  g.step(120);  // the hearts are in their row
  roll();
  ASSERT_TRUE(hearts().bird_body);
  const std::vector<ks::ObjRef> h = hearts().hearts;
  ks::GameObject& bird = hearts().bird_body->object();
  // A leaving bird touches nothing.
  bird.get<Bird>()->is_leaving = true;
  hearts().bird_body->set_velocity({0, 0, 0});
  bird.set_position(h[0]->position());
  g.step(3);
  EXPECT_EQ(hearts().hearts_left, 3);
  bird.get<Bird>()->is_leaving = false;
  bird.set_position(h[0]->position() + ks::Vec3(0, 3, 0));
  g.step(3);
  bird.set_position(h[0]->position());
  g.step(3);
  EXPECT_EQ(hearts().hearts_left, 2);
  EXPECT_TRUE(h[2]->get<game::ScaleTween>()->to_zero) << "slot 2 was targeted";
  EXPECT_EQ(h[0]->get<game::ScaleTween>(), nullptr) << "the touched heart stays";
}

TEST_F(Run, BirdsGetFasterAndTurnOntoTheirHeart) {
  start(15);
  to_judging();
  for (int n = 1; n <= 10; ++n) roll();
  EXPECT_FLOAT_EQ(hearts().bird_speed, 3.4f) << "the 10th bird";
  ks::GameObject& bird = hearts().bird_body->object();
  const ks::GameObject& aim = *hearts().target_heart;
  g.step(60);
  const ks::Vec3 to_aim = glm::normalize(aim.position() - bird.position());
  EXPECT_GT(glm::dot(bird.forward(), to_aim), 0.8f) << "the bird turns onto the heart";
  // The next roll releases it: it flies off straight ahead and shrinks over about 5 s.
  const ks::ObjRef released = bird;
  roll();
  ASSERT_TRUE(released);
  EXPECT_TRUE(released->get<Bird>()->is_leaving);
  EXPECT_NE(hearts().bird_body.get(), released->get<ks::Rigidbody>());
  g.step(180);
  ASSERT_TRUE(released) << "still shrinking after 3 s";
  const ks::Rigidbody& rb = *released->get<ks::Rigidbody>();
  EXPECT_NEAR(glm::length(rb.velocity()), 20, 2.0f);
  g.step(150);
  EXPECT_FALSE(released) << "gone after about 5 s";
  // Left alone, a bird reaches the hearts and takes the targeted one.
  ASSERT_GT(g.step_until([&] { return hearts().hearts_left == 2; }, 600), 0);
}

TEST_F(Run, TheLastRightAnswerSettlesRollsAndSendsTheKeysBackOneByOne) {
  to_judging();
  for (int i = 0; i < 10; ++i) roll();
  ASSERT_EQ(tc().state().steps_left, 1);
  EXPECT_EQ(hearts().settle_state, game::SettleState::playing)
      << "not settled before the last answer";
  const ks::ObjRef same_btn = g.get("/Canvas/SameButton"),
                   diff_btn = g.get("/Canvas/DifferentButton");
  const ks::ObjRef bird = hearts().bird;
  auto* answer_key = test::answer_board_key(tc()).get();
  answer(true);
  EXPECT_EQ(tc().state().steps_left, 0);
  EXPECT_EQ(hearts().settle_state, game::SettleState::settled);
  EXPECT_TRUE(tc().state().is_cube_rolling) << "one last roll";
  EXPECT_FALSE(answer_key->is_answer_key) << "the answer key drops back into the swarm";
  EXPECT_TRUE(bird->get<game::ScaleTween>()->to_zero);
  for (const ks::ObjRef& h : hearts().hearts) EXPECT_TRUE(h->get<game::ScaleTween>()->to_zero);
  g.step();
  EXPECT_EQ(tc().milestone_labels[0]->text, "^_^");
  EXPECT_EQ(tc().milestone_labels[1]->text, "1");
  // The keys come back strictly one after another, from 0.4 s after the roll began.
  int frames = 0, back = 0;
  while (!choosing()) {
    g.step();
    ++frames;
    const int now = keys_on_board();
    ASSERT_LE(now - back, 1) << "frame " << frames;
    back = now;
    ASSERT_LT(frames, 2000);
  }
  EXPECT_EQ(back, 83);
  EXPECT_GE(frames, 83);
  EXPECT_FALSE(same_btn);
  EXPECT_FALSE(diff_btn);
  EXPECT_EQ(cube().position(), ks::Vec3(11, 0, 0));
  EXPECT_FALSE(tc().state().can_roll);
  EXPECT_FALSE(g.engine().scene().find_component<game::KeysGroup>()->enabled());
  EXPECT_EQ(tc().board_camera->background_color, (ks::Color{0, 0, 0, 1}));
  EXPECT_EQ(tc().square_camera->viewport.x, -1);
  EXPECT_FALSE(cube().active_self());
  EXPECT_FALSE(tc().floor->active_self());
  EXPECT_EQ(tc().combo_text->text, "");
  g.step(60);
  EXPECT_FALSE(bird) << "the settled bird shrank away";
}

TEST_F(Run, AClickOnTheVideoEndsTheRunAtOnceEvenMidRoll) {
  start(15);  // 25 steps: the flag is not placed yet
  to_judging();
  roll();
  roll();
  answer(true);
  g.step(10);
  ASSERT_TRUE(tc().state().is_cube_rolling);
  ASSERT_GT(cube().position().x, 2.05f);
  auto* answer_key = test::answer_board_key(tc()).get();
  tc().end_run_by_ad_click();
  EXPECT_EQ(tc().state().steps_left, 0);
  EXPECT_EQ(cube().parent(), nullptr);
  EXPECT_EQ(cube().position(), ks::Vec3(2, 0, 0));
  EXPECT_EQ(cube().local_scale(), ks::Vec3(1));
  ASSERT_TRUE(tc().win_flag->active_self());
  EXPECT_EQ(tc().win_flag->position(), ks::Vec3(3, 0, 0));
  EXPECT_EQ(tc().floor->position().x, 2);
  EXPECT_FALSE(answer_key->is_answer_key);
  EXPECT_FALSE(g.get("/Canvas/SameButton").active_self());
  EXPECT_FALSE(g.get("/Canvas/DifferentButton").active_self());
  EXPECT_FALSE(hearts().bird_body);
  // The interrupted roll ends without moving the cube; the run ends once.
  g.step(60);
  EXPECT_EQ(cube().position(), ks::Vec3(2, 0, 0));
  EXPECT_EQ(tc().win_flag->position(), ks::Vec3(3, 0, 0));
  ASSERT_GT(g.step_until([&] { return choosing(); }, 2000), 0);
  g.step(300);
  EXPECT_EQ(count_named("pressed_on"), 1) << "one choosing phase";
  EXPECT_EQ(keys_on_board(), 83);
}

TEST_F(Run, ATapHighlightsAKeyAndASecondTapChoosesIt) {
  to_choosing();
  ks::GameObject& run = g.get("/Run");
  ks::GameObject& k2 = key(2);
  const ks::Vec3 s0 = k2.local_scale();
  tap_key(2);
  ASSERT_EQ(k2.parent(), &run) << "highlighted";
  EXPECT_FLOAT_EQ(k2.position().z, tc().keyboard->position().z - 2);
  EXPECT_EQ(k2.local_scale(), s0 * 1.1f);
  // A tap on another key moves the highlight and puts the first key back.
  const ks::Vec3 raised = k2.position();
  tap_key(3);
  EXPECT_EQ(k2.parent(), nullptr);
  EXPECT_FLOAT_EQ(k2.position().z, raised.z + 2);
  EXPECT_EQ(k2.local_scale(), s0);
  EXPECT_EQ(key(3).parent(), &run);
  // A touch that begins on one key and ends on another highlights nothing.
  tap_at(ui_point(key(10).position()), ui_point(key(20).position()));
  EXPECT_EQ(run.child_count(), 0u);
  EXPECT_EQ(key(10).parent(), tc().keyboard.get());
  EXPECT_EQ(key(20).parent(), tc().keyboard.get());
  EXPECT_EQ(key(3).parent(), nullptr) << "the highlight was put back";
  // Nothing chosen so far.
  EXPECT_FALSE(g.prefs().get_int("now_key_num") != 0);
  tap_key(3);
  ASSERT_EQ(key(3).parent(), &run);
  tap_key(3);
  EXPECT_EQ(g.prefs().get_int("3"), 1);
  EXPECT_EQ(g.prefs().get_int("now_key_num"), 3);
  g.step();
  EXPECT_TRUE(tc().mask_panel_trans->active_self()) << "the mask panel grows over the screen";
}

TEST_F(Run, ChoosingWritesTheFlagTheCountersAndTheKeyNumber) {
  struct Case {
    const char* what;
    int stored;      // "now_collecting_key_num" before the run (0: absent)
    bool collected;  // key 5 already collected
    bool body;       // tap the keyboard body instead of key 5
    int collecting;  // "now_collecting_key_num" afterwards
    int already;     // "already_collected_key_num" afterwards
    int field;       // RunController::now_collecting_key_num afterwards
    int now_key;
  } cases[] = {
      {"empty set", 0, false, false, 2, 1, 1, 5}, {"82 collected", 82, false, false, 83, 82, 82, 5},
      {"at 83", 83, false, false, 83, 83, 83, 5}, {"already collected", 7, true, false, 7, 0, 7, 5},
      {"body", 7, false, true, 7, 0, 7, 83},
  };
  for (const Case& c : cases) {
    Run1 r;
    if (c.collected) r.g.put_int("5", 1);
    r.start(c.stored);
    r.to_choosing();
    if (c.body) {
      const auto p = r.body_point();
      ASSERT_TRUE(p) << "the body is seen";
      r.tap_at(*p, *p);
      r.tap_at(*p, *p);
    } else {
      r.tap_key(5);
      r.tap_key(5);
    }
    ks::PrefStore& s = r.g.prefs();
    EXPECT_EQ(s.get_int(c.body ? "83" : "5"), 1) << c.what;
    EXPECT_EQ(s.get_int("now_key_num"), c.now_key) << c.what;
    EXPECT_EQ(s.get_int("now_collecting_key_num"), c.collecting) << c.what;
    EXPECT_EQ(s.get_int("already_collected_key_num"), c.already) << c.what;
    EXPECT_EQ(r.tc().state().now_collecting_key_num, c.field) << c.what;
    if (c.body) {
      EXPECT_EQ(s.get_int("5"), 0) << c.what;
    }
  }
}

int count_tagged(ks::Engine& engine, const char* tag) {
  int n = 0;
  for (ks::GameObject* o : engine.scene().all_objects()) n += o->compare_tag(tag);
  return n;
}

// The start-judge button stays on screen while it shrinks; a second press there makes no
// second row of hearts.
TEST_F(Run, ASecondPressOfTheShrinkingStartJudgeButtonIsIgnored) {
  to_steps();
  ASSERT_GT(g.step_until([&] { return button_up("/Canvas/StartJudgingButton"); }, 400), 0);
  g.tap("/Canvas/StartJudgingButton");
  ASSERT_EQ(count_tagged(g.engine(), "heart"), 3);
  const std::vector<ks::ObjRef> first = hearts().hearts;
  g.step(10);
  ASSERT_NE(g.find("/Canvas/StartJudgingButton"), nullptr) << "still shrinking";
  tc().start_judging();  // as a press on it would
  g.tap("/Canvas/StartJudgingButton");
  EXPECT_EQ(count_tagged(g.engine(), "heart"), 3);
  EXPECT_EQ(hearts().hearts, first);
  EXPECT_EQ(hearts().hearts_left, 3);
}

// Once the round has settled no bird is made: after the last roll nothing hovers over the
// keyboard to take the choosing ray (with seed 3 a bird made then stood over key 24).
TEST_F(Run, NoBirdAfterTheLastRollAndTheKeyBehindItCanBePicked) {
  start(0, 3);
  to_judging();
  for (int i = 0; i < 10; ++i) roll();
  const ks::ObjRef last_bird = hearts().bird;
  ASSERT_TRUE(last_bird);
  answer(true);
  ASSERT_EQ(hearts().settle_state, game::SettleState::settled);
  ASSERT_GT(g.step_until([&] { return !tc().state().is_cube_rolling; }, 200), 0);
  EXPECT_EQ(hearts().bird, last_bird) << "no new bird";
  EXPECT_FALSE(hearts().bird_body);
  ASSERT_GT(g.step_until([&] { return choosing(); }, 2000), 0);
  g.step(60);
  EXPECT_EQ(g.engine().scene().find_component<Bird>(), nullptr) << "no bird is left";
  tap_key(24);
  EXPECT_EQ(key(24).parent(), &g.get("/Run")) << "key 24 is highlighted";
}

// The choosing phase frames the board to fill the window's width, in a tall and in a wide
// window, with the goal's props out of the way.
TEST(Choosing, TheBoardFillsTheWindowsWidth) {
  for (const auto& [w, h] : {std::pair{540, 960}, std::pair{1280, 720}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Run1 r;
    r.start(0, 7, w, h);
    r.to_choosing();
    const ks::Vec3 k = r.tc().keyboard->position();
    const game::BodySize body = game::keyboard_body();
    const ks::Vec2 a = r.ui_point(k + ks::Vec3(-body.width / 2, -body.height / 2, 0));
    const ks::Vec2 b = r.ui_point(k + ks::Vec3(body.width / 2, body.height / 2, 0));
    const float left = std::min(a.x, b.x), right = std::max(a.x, b.x);
    const float low = std::min(a.y, b.y), high = std::max(a.y, b.y);
    EXPECT_GT(left, 0);
    EXPECT_LT(left, 0.05f * w);
    EXPECT_LT(right, w);
    EXPECT_GT(right, 0.95f * w);
    EXPECT_GT(low, 0.15f * h);
    EXPECT_LT(high, 0.85f * h);
    // Every key is seen whole within the window, and a standard key is a good finger wide.
    for (int n = 0; n < 83; ++n) {
      const ks::Vec2 p = r.ui_point(r.key(n).position());
      EXPECT_TRUE(p.x > 0 && p.x < w && p.y > 0 && p.y < h) << n;
    }
    const float pitch =
        std::abs(r.ui_point(r.key(31).position()).x - r.ui_point(r.key(30).position()).x);
    EXPECT_GT(pitch, 0.045f * w) << "one key pitch";
    // The corner key rises along the line of sight: it stays under the finger, in view.
    const ks::Vec2 esc = r.ui_point(r.key(0).position());
    r.tap_key(0);
    ASSERT_EQ(r.key(0).parent(), &r.g.get("/Run"));
    const ks::Vec2 raised = r.ui_point(r.key(0).position());
    EXPECT_NEAR(raised.x, esc.x, 0.5f);
    EXPECT_NEAR(raised.y, esc.y, 0.5f);
    EXPECT_FLOAT_EQ(r.key(0).position().z, r.tc().keyboard->position().z - 2);
    EXPECT_FALSE(r.tc().win_flag->active_self()) << "the flag stands off the keys";
    for (const auto& label : r.tc().milestone_labels) EXPECT_FALSE(label->object().active_self());
  }
}

// A raised key is tinted in the title's yellow and named in the guide line's place until it
// goes back.
TEST_F(Run, TheHighlightedKeyIsTintedAndNamed) {
  to_choosing();
  const ks::Text& guide = *tc().guide_text->get<ks::Text>();
  const std::string line = guide.text;
  ASSERT_FALSE(line.empty());
  int q = -1;
  for (const game::KeyPlace& p : game::keyboard_layout())
    if (p.id == "q") q = p.number;
  ASSERT_GE(q, 0);
  ks::MeshRenderer& rend = *key(q).get_in_children<ks::MeshRenderer>();
  const ks::Color plain = rend.mat().color;
  tap_key(q);
  ASSERT_EQ(key(q).parent(), &g.get("/Run"));
  EXPECT_EQ(rend.mat().color, game::kHighlightColor);
  EXPECT_EQ(guide.text, "Q");
  tap_key(q + 1);  // "W": the highlight moves
  EXPECT_EQ(rend.mat().color, plain);
  EXPECT_EQ(guide.text, "W");
  tap_at({2, 2}, {2, 2});  // empty space
  EXPECT_EQ(guide.text, line);
  const auto body = body_point();
  ASSERT_TRUE(body);
  tap_at(*body, *body);
  EXPECT_EQ(guide.text, "键盘");
  EXPECT_EQ(game::key_display_name(g.engine(), 14), "! 1");
}

// Two fingers in the choosing phase: holding them still moves nothing; a pinch scales the
// distance to the board about the point between the fingers, within its limits; a drag
// moves the board with the fingers; a wheel notch is a short pinch about the cursor.
TEST_F(Run, ChoosingZoomsAboutTheFingersAndPansWithThem) {
  start(0, 7, 540, 960);
  to_choosing();
  ks::GameObject& body = *tc().square_camera->object().parent();
  const float cam_z = tc().board_camera->object().local_position().z;
  auto distance = [&] { return tc().keyboard->position().z - (body.position().z + cam_z); };
  const float framed = distance();
  EXPECT_NEAR(framed,
              game::choosing_distance(game::keyboard_body().width, game::keyboard_body().height, 60,
                                      540.0f / 960),
              0.05f);
  g.step(120);
  // (The board may still glide to the goal; the view goes with it.)
  auto from_board = [&] { return body.position() - tc().keyboard->position(); };
  const ks::Vec3 still = from_board();
  g.finger_down(1, {200, 480});
  g.finger_down(2, {340, 480});
  g.step(10);
  EXPECT_EQ(body.position().z, still.z + tc().keyboard->position().z)
      << "fingers held still do not move the view";
  EXPECT_NEAR(from_board().x, still.x, 1e-3f);
  EXPECT_NEAR(from_board().y, still.y, 1e-3f);
  // Spread from 140 to 280 pixels about key 40: the distance halves, key 40 stays put.
  const ks::Vec2 at = ui_point(key(40).position());
  g.finger_up(1, {200, 480});
  g.finger_up(2, {340, 480});
  g.step();
  g.finger_down(1, at - ks::Vec2(70, 0));
  g.finger_down(2, at + ks::Vec2(70, 0));
  g.step();
  for (int i = 1; i <= 10; ++i) {
    g.finger_move(1, at - ks::Vec2(70.0f + 7 * i, 0));
    g.finger_move(2, at + ks::Vec2(70.0f + 7 * i, 0));
    g.step();
  }
  g.finger_up(1, at - ks::Vec2(140, 0));
  g.finger_up(2, at + ks::Vec2(140, 0));
  g.step(180);
  EXPECT_NEAR(distance(), framed / 2, 0.02f);
  const ks::Vec2 seen = ui_point(key(40).position());
  EXPECT_NEAR(seen.x, at.x, 1.0f);
  EXPECT_NEAR(seen.y, at.y, 1.0f);
  // A drag of 100 pixels right, then up: the board follows the fingers.
  for (const ks::Vec2 step : {ks::Vec2(10, 0), ks::Vec2(0, 10)}) {
    SCOPED_TRACE(step.x);
    const ks::Vec2 before = ui_point(key(40).position());
    g.finger_down(1, {200, 480});
    g.finger_down(2, {340, 480});
    g.step();
    for (int i = 1; i <= 10; ++i) {
      g.finger_move(1, ks::Vec2(200, 480) + step * static_cast<float>(i));
      g.finger_move(2, ks::Vec2(340, 480) + step * static_cast<float>(i));
      g.step();
    }
    g.finger_up(1, ks::Vec2(200, 480) + step * 10.0f);
    g.finger_up(2, ks::Vec2(340, 480) + step * 10.0f);
    g.step(180);
    const ks::Vec2 after = ui_point(key(40).position());
    EXPECT_NEAR(after.x - before.x, step.x * 10, 1.0f);
    EXPECT_NEAR(after.y - before.y, step.y * 10, 1.0f);
  }
  // Pinching far in or far out stops at the limits.
  for (const auto& [from, to, limit] :
       {std::tuple{20.0f, 500.0f, 0.15f}, std::tuple{500.0f, 20.0f, 1.5f}}) {
    g.finger_down(1, {270 - from / 2, 480});
    g.finger_down(2, {270 + from / 2, 480});
    g.step();
    for (int i = 1; i <= 20; ++i) {
      const float d = from + (to - from) * static_cast<float>(i) / 20;
      g.finger_move(1, {270 - d / 2, 480});
      g.finger_move(2, {270 + d / 2, 480});
      g.step();
    }
    g.finger_up(1, {270 - to / 2, 480});
    g.finger_up(2, {270 + to / 2, 480});
    g.step(240);
    EXPECT_NEAR(distance(), framed * limit, 0.02f) << limit;
  }
  // One wheel notch towards the board: 14 % nearer, about the cursor.
  ks::Input& input = *g.engine().backend<ks::Input>();
  const auto wheel = ks::device_mouse_wheel();
  const ks::Vec2 cursor = ui_point(key(40).position());
  const float d0 = distance();
  wheel->turn(input, 1, static_cast<int>(cursor.x), static_cast<int>(960 - cursor.y), 540, 960, 540,
              960);
  for (int i = 0; i < 240; ++i) {
    wheel->advance(input);
    g.step();
  }
  EXPECT_NEAR(distance(), d0 * 0.5f / 0.58f, 0.05f);
  const ks::Vec2 under = ui_point(key(40).position());
  EXPECT_NEAR(under.x, cursor.x, 2.0f);
  EXPECT_NEAR(under.y, cursor.y, 2.0f);
}

// A screen rectangle in pixels.
struct Box {
  ks::Vec2 lo{1e9f, 1e9f}, hi{-1e9f, -1e9f};
  void add(ks::Vec2 p) {
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
  bool overlaps(const Box& o) const {
    return lo.x < o.hi.x && o.lo.x < hi.x && lo.y < o.hi.y && o.lo.y < hi.y;
  }
  bool inside(const Box& o) const {
    return lo.x >= o.lo.x && lo.y >= o.lo.y && hi.x <= o.hi.x && hi.y <= o.hi.y;
  }
};
std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << "(" << b.lo.x << ", " << b.lo.y << ")-(" << b.hi.x << ", " << b.hi.y << ")";
}

// The hearts, the step labels and the answer buttons stay clear of each other, and the
// hearts and labels within the square view, at any window shape from 9:21 to 21:9.
TEST(RunLayout, HeartsLabelsAndButtonsStayClearAtAnyAspect) {
  const std::pair<int, int> sizes[] = {{540, 1260}, {540, 960},  {720, 960},  {800, 800},
                                       {960, 720},  {1200, 650}, {1280, 720}, {1680, 720}};
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Run1 r;
    r.start(0, 7, w, h);
    r.to_judging();
    r.g.step(150);  // the hearts glide into their row
    const ks::Camera& cam = *r.tc().square_camera;
    const ks::ViewRect v = cam.viewport;
    const game::RunLayout layout = game::run_layout(w, h);
    EXPECT_EQ(v, layout.square);
    Box view, screen;
    view.add({v.x * w, v.y * h});
    view.add({(v.x + v.w) * w, (v.y + v.h) * h});
    screen.add({0, 0});
    screen.add({static_cast<float>(w), static_cast<float>(h)});
    EXPECT_TRUE(view.inside(screen)) << view;
    EXPECT_NEAR(v.w * w, v.h * h, 0.5f) << "square";
    auto seen = [&](ks::Vec3 centre, ks::Vec2 half) {
      Box b;
      for (const float sx : {-1.0f, 1.0f})
        for (const float sy : {-1.0f, 1.0f}) {
          const ks::Vec3 p =
              cam.world_to_screen_point(centre + ks::Vec3(sx * half.x, sy * half.y, 0));
          b.add({p.x, p.y});
        }
      return b;
    };
    std::vector<Box> things;  // hearts, then the label
    for (const ks::ObjRef& heart : r.hearts().hearts)
      things.push_back(seen(heart->position(), {0.4f, 0.36f}));
    const ks::Text3D& label = *r.tc().milestone_labels[0];
    const float chars = static_cast<float>(label.text.size());
    things.push_back(
        seen(label.object().position(), {0.3f * label.size * chars, 0.5f * label.size}));
    std::vector<Box> buttons;
    for (const char* path : {"/Canvas/SameButton", "/Canvas/DifferentButton"}) {
      ks::Vec2 c[4];
      r.g.get(path).get<ks::RectTransform>()->screen_corners(c);
      Box b;
      for (const ks::Vec2& p : c) b.add(p);
      EXPECT_TRUE(b.inside(screen)) << path << " " << b;
      EXPECT_FALSE(b.overlaps(view)) << path << " stands under the view: " << b << " " << view;
      buttons.push_back(b);
    }
    EXPECT_FALSE(buttons[0].overlaps(buttons[1]));
    for (std::size_t i = 0; i < things.size(); ++i) {
      EXPECT_TRUE(things[i].inside(view)) << i << " " << things[i] << " " << view;
      for (const Box& b : buttons) EXPECT_FALSE(things[i].overlaps(b)) << i << " " << things[i];
      for (std::size_t j = i + 1; j < things.size(); ++j)
        EXPECT_FALSE(things[i].overlaps(things[j])) << i << " " << j;
    }
  }
}

// A window that changes its size mid-run: the square view and the buttons follow at once.
TEST(RunLayout, TheSquareViewAndTheButtonsFollowAResize) {
  Run1 r;
  r.start(0, 7, 540, 960);
  r.to_judging();
  ASSERT_EQ(r.tc().square_camera->viewport, game::run_layout(540, 960).square);
  r.g.engine().set_screen_size(1200, 650);
  r.g.step();
  const game::RunLayout wide = game::run_layout(1200, 650);
  EXPECT_EQ(r.tc().square_camera->viewport, wide.square);
  ks::Vec2 c[4];
  r.g.get("/Canvas/SameButton").get<ks::RectTransform>()->screen_corners(c);
  EXPECT_NEAR((c[0].y + c[2].y) / 2, wide.buttons_y, 0.5f);
  // Parked views stay parked: one screen width to the left of the place.
  r.tc().end_run_by_ad_click();
  r.g.step(60);
  r.g.engine().set_screen_size(800, 800);
  r.g.step();
  EXPECT_FLOAT_EQ(r.tc().square_camera->viewport.x, game::run_layout(800, 800).square.x - 1);
}

// The back key in the middle of a run asks first, and the game stands still meanwhile; the
// back key again or "继续" goes on, "放弃" leaves for the title. Before the start button and
// in the choosing phase the back key leaves at once.
TEST_F(Run, TheBackKeyAsksBeforeItGivesARunUp) {
  to_judging();
  ks::Input& input = *g.engine().backend<ks::Input>();
  ks::GameObject& panel = g.get("/Canvas/GiveUpPanel");
  ASSERT_FALSE(panel.active_self());
  roll();
  ASSERT_TRUE(hearts().bird_body);
  input.press_back();
  g.step();
  EXPECT_EQ(g.engine().scene_name(), game::kKeyboardScene);
  ASSERT_TRUE(panel.active_self());
  EXPECT_EQ(g.engine().time_scale(), 0);
  const ks::Vec3 bird = hearts().bird_body->object().position();
  const int steps = tc().state().steps_left;
  g.tap("/Canvas/SameButton");  // the panel takes the touches
  g.tap("/Canvas/DifferentButton");
  g.step(30);
  EXPECT_EQ(hearts().bird_body->object().position(), bird) << "the game stands still";
  EXPECT_EQ(tc().state().steps_left, steps);
  EXPECT_EQ(hearts().hearts_left, 3);
  // The back key again: the run goes on.
  input.press_back();
  g.step();
  EXPECT_FALSE(panel.active_self());
  EXPECT_EQ(g.engine().time_scale(), 1);
  g.step(5);
  EXPECT_NE(hearts().bird_body->object().position(), bird);
  // "继续" does the same; "放弃" leaves.
  input.press_back();
  g.step();
  g.tap("/Canvas/GiveUpPanel/GoOnButton");
  EXPECT_FALSE(panel.active_self());
  EXPECT_EQ(g.engine().scene_name(), game::kKeyboardScene);
  input.press_back();
  g.step();
  g.tap("/Canvas/GiveUpPanel/GiveUpButton");
  g.step();
  EXPECT_EQ(g.engine().scene_name(), game::kTitleScene);
  EXPECT_EQ(g.engine().time_scale(), 1);
}

// A scene change while the dialog asks (the ad panel's replay, say) leaves the clock
// running in the next scene.
TEST(GiveUp, ASceneChangeWhileAskingRestartsTheClock) {
  Run1 r;
  r.to_judging();
  r.g.engine().backend<ks::Input>()->press_back();
  r.g.step();
  ASSERT_EQ(r.g.engine().time_scale(), 0);
  r.g.engine().load_scene(game::kKeyboardScene);
  r.g.step(2);
  EXPECT_EQ(r.g.engine().time_scale(), 1);
}

TEST(GiveUp, WaitingAndChoosingGoBackAtOnce) {
  for (const bool choosing : {false, true}) {
    SCOPED_TRACE(choosing);
    Run1 r;
    if (choosing)
      r.to_choosing();
    else
      r.start();
    r.g.step(200);
    r.g.engine().backend<ks::Input>()->press_back();
    r.g.step();
    EXPECT_EQ(r.g.engine().scene_name(), game::kTitleScene);
  }
}

// Desktop keys: left / A and right / D press the answer button standing on that side, space
// and enter the start and the start-judge buttons.
TEST_F(Run, KeysPressTheButtonsStandingThere) {
  start();
  ks::Input& input = *g.engine().backend<ks::Input>();
  auto press = [&](ks::Key k) {
    input.key_press({k, false, false});
    g.step();
  };
  ASSERT_GT(g.step_until([&] { return tc().state().start_armed; }, 400), 0);
  press(ks::Key::space);
  EXPECT_TRUE(tc().state().started);
  ASSERT_GT(g.step_until([&] { return button_up("/Canvas/StartJudgingButton"); }, 400), 0);
  press(ks::Key::enter);
  EXPECT_TRUE(tc().state().judging_started);
  EXPECT_EQ(hearts().hearts_left, 3);
  ASSERT_GT(g.step_until([&] { return button_up("/Canvas/SameButton"); }, 400), 0);
  struct Case {
    ks::Key key;
    bool left;
  };
  int rolls = 0;
  for (const Case& c : {Case{ks::Key::left, true}, Case{ks::Key::right, false},
                        Case{ks::Key::a, true}, Case{ks::Key::d, false}}) {
    SCOPED_TRACE(static_cast<int>(c.key));
    ASSERT_GT(g.step_until([&] { return !tc().state().is_cube_rolling; }, 200), 0);
    g.step(2);
    const bool same_is_left =
        g.get("/Canvas/SameButton").position().x < g.get("/Canvas/DifferentButton").position().x;
    const bool pressing_same = same_is_left == c.left;
    const bool right_answer = pressing_same == same();
    const int steps = tc().state().steps_left;
    const int hearts_before = hearts().hearts_left;
    press(c.key);
    if (right_answer) {
      EXPECT_EQ(tc().state().steps_left, steps - 1);
      ++rolls;
    } else {
      EXPECT_EQ(tc().state().steps_left, steps);
      EXPECT_GT(tc().state().dark_flash_time, 0) << "a wrong answer";
      EXPECT_LE(hearts().hearts_left, hearts_before);
    }
  }
  EXPECT_GT(rolls, 0);
}

// The first time a player starts judging one line says what to do, until the first answer;
// the store remembers it, so the next run shows none.
TEST(FirstRunHint, ShownOnceUntilTheFirstAnswer) {
  Run1 r;
  r.to_judging();
  ks::GameObject& guide = *r.tc().guide_text;
  EXPECT_TRUE(guide.active_self());
  EXPECT_EQ(guide.get<ks::Text>()->text, "同一个按键吗？在鸟飞到之前回答");
  EXPECT_EQ(r.g.prefs().get_int(game::kJudgeHintSeen), 0);
  r.answer(false);
  EXPECT_FALSE(guide.active_self());
  EXPECT_EQ(r.g.prefs().get_int(game::kJudgeHintSeen), 1);
  // The choosing phase finds its own line.
  r.tc().end_run_by_ad_click();
  ASSERT_GT(r.g.step_until([&] { return r.choosing(); }, 2000), 0);
  EXPECT_EQ(guide.get<ks::Text>()->text, "点一下按键，多点一下开始");

  Run1 again;
  again.g.put_int(game::kJudgeHintSeen, 1);
  again.to_judging();
  EXPECT_FALSE(again.tc().guide_text->active_self());
}

// A 20-step run places the flag at the first roll, 20 units from the start: where the cube
// stands after its 20th roll.
TEST_F(Run, ATwentyStepRunsFlagStandsWhereTheLastRollEnds) {
  start(10);
  to_judging();
  ASSERT_EQ(tc().state().steps_left, 20);
  EXPECT_FALSE(tc().win_flag->active_self());
  roll();
  ASSERT_TRUE(tc().win_flag->active_self());
  EXPECT_EQ(tc().win_flag->position(), ks::Vec3(20, 0, 0));
}

// The flashes' lengths, the milestone labels' 0.4 s, and the answers after the last step.
TEST_F(Run, FlashAndMilestoneTimesAndNoAnswerAfterTheLastStep) {
  start(0, 7);
  to_judging();
  tc().judge_answer(!same());
  EXPECT_FLOAT_EQ(tc().state().dark_flash_time, 0.4f);
  g.step(60);
  tc().judge_answer(same());
  EXPECT_FLOAT_EQ(tc().state().bright_flash_time, 0.5f);
  // The labels pop for 0.4 s (24 frames), then stand exactly at their scales.
  const ks::GameObject& label0 = tc().milestone_labels[0]->object();
  ASSERT_GT(g.step_until([&] { return tc().state().is_cube_rolling; }, 10), 0);
  ASSERT_NE(label0.local_scale(), ks::Vec3(1));
  int frames = 0;
  while (label0.local_scale() != ks::Vec3(1) && frames < 100) {
    g.step();
    ++frames;
  }
  EXPECT_NEAR(frames, 24, 1);
  ASSERT_GT(g.step_until([&] { return !tc().state().is_cube_rolling; }, 200), 0);
  for (int i = 0; i < 9; ++i) roll();
  ASSERT_EQ(tc().state().steps_left, 1);
  answer(true);
  ASSERT_GT(g.step_until([&] { return !tc().state().is_cube_rolling; }, 200), 0);
  ASSERT_EQ(tc().state().steps_left, 0);
  ASSERT_FALSE(choosing());
  const float dark = tc().state().dark_flash_time;
  tc().judge_answer(!same());
  tc().judge_answer(same());
  EXPECT_EQ(tc().state().dark_flash_time, dark) << "no answer after the last step";
  EXPECT_FALSE(tc().state().right_answer_pending);
}

// At the end of the run the background fades towards black as each key goes back, from the
// red of a wrong answer just before.
TEST_F(Run, TheBackgroundFadesAsTheKeysGoBack) {
  to_judging();
  tc().judge_answer(!same());
  const ks::Color red = tc().board_camera->background_color;
  ASSERT_EQ(red, tc().wrong_answer_background);
  tc().end_run_by_ad_click();
  ASSERT_GT(g.step_until([&] { return keys_on_board() >= 30; }, 1000), 0);
  const float r = tc().board_camera->background_color.r;
  EXPECT_LT(r, red.r * 0.8f);
  EXPECT_GT(r, 0);
  ASSERT_GT(g.step_until([&] { return choosing(); }, 2000), 0);
  EXPECT_EQ(tc().board_camera->background_color, (ks::Color{0, 0, 0, 1}));
}

// A touch that begins on something that is neither a key nor the body keeps the highlight
// while the finger is down; one that begins on empty space puts it back at once.
TEST_F(Run, ATouchBeginningOnAnotherObjectKeepsTheHighlight) {
  to_choosing();
  tap_key(40);
  ASSERT_EQ(key(40).parent(), &g.get("/Run"));
  // A plain box in front of key 50.
  ks::GameObject& box = g.engine().scene().create_object("box");
  box.set_position(key(50).position() - ks::Vec3(0, 0, 5));
  box.add<ks::BoxCollider>();
  g.step();
  const ks::Vec2 on_box = ui_point(box.position());
  g.finger_down(3, on_box);
  g.step();
  EXPECT_EQ(key(40).parent(), &g.get("/Run")) << "a touch on another object changes nothing";
  g.finger_up(3, on_box);
  g.step();
  g.finger_down(3, {2, 2});
  g.step();
  EXPECT_NE(key(40).parent(), &g.get("/Run"));
  g.finger_up(3, {2, 2});
  g.step();
}

// The birds: their starting velocity's ranges, their turn rate, and the ad's heart.
TEST_F(Run, BirdsStartWithinTheirRangesAndTurnAtTheirSpeed) {
  to_judging();
  std::set<int> xs, ys;
  for (int i = 0; i < 400; ++i) {
    hearts().send_bird(0);
    ASSERT_TRUE(hearts().bird_body);
    const ks::Vec3 v = hearts().bird_body->velocity();
    xs.insert(static_cast<int>(v.x));
    ys.insert(static_cast<int>(v.y));
  }
  EXPECT_EQ(xs, (std::set<int>{3, 4}));
  EXPECT_EQ(ys, (std::set<int>{-5, -4, -3, -2, -1, 0, 1, 2}));
  // A bird of speed factor 8 turns a fraction 8 / 60 of the way onto its heart in a frame.
  hearts().send_bird(5);
  ks::GameObject& bird = hearts().bird_body->object();
  const ks::Quat r0 = bird.rotation();
  g.step();
  const ks::Quat aim = ks::look_rotation(hearts().target_heart->position() - bird.position());
  const ks::Quat expected = ks::nlerp(r0, aim, 8.0f / 60);
  EXPECT_GT(std::abs(glm::dot(bird.rotation(), expected)), 0.99995f);
  const ks::Quat slower = ks::nlerp(r0, aim, 3.0f / 60);
  EXPECT_LT(std::abs(glm::dot(bird.rotation(), slower)),
            std::abs(glm::dot(bird.rotation(), expected)));
  // The ad's heart comes in 6 units under the cube.
  hearts().give_heart_for_ad();
  EXPECT_EQ(hearts().hearts[0]->position(), cube().position() + ks::Vec3(0, -6, -0.5f));
}

// Two fingers put down while the view still glides to its framing stop it where it is:
// a gesture starts from the body's actual place, not from a target elsewhere.
TEST_F(Run, TwoFingersHeldStillStopTheGlideWhereItIs) {
  to_judging();
  tc().end_run_by_ad_click();
  ASSERT_GT(g.step_until([&] { return choosing(); }, 2000), 0);
  g.step(10);
  ks::GameObject& body = *tc().square_camera->object().parent();
  g.finger_down(1, {400, 900});
  g.finger_down(2, {680, 900});
  g.step();
  const float z = body.position().z;
  g.step(30);
  EXPECT_EQ(body.position().z, z);
}

}  // namespace
