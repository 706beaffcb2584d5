// Scale animations and the pop effect, run headless through the engine.
#include <gtest/gtest.h>

#include "effects/scale_tween.h"
#include "game/register.h"
#include "support/smoothing.h"

namespace {

using game::ScaleTween;

class ScaleTest : public ::testing::Test {
 protected:
  ScaleTest() { game::register_components(engine); }
  ks::GameObject& object(ks::Vec3 scale = {1, 1, 1}) {
    auto& o = engine.scene().create_object("o");
    o.set_local_scale(scale);
    return o;
  }
  // Frames until the predicate holds (at most `limit`); -1 if it never does.
  template <class Pred>
  int frames_until(Pred pred, float dt, int limit = 10000) {
    for (int i = 1; i <= limit; ++i) {
      engine.run_frame(dt);
      if (pred()) return i;
    }
    return -1;
  }
  ks::Engine engine;
};

TEST_F(ScaleTest, GrowsToTheTargetSizeInAboutASecondAndLandsExactly) {
  auto& o = object({0, 0, 0});
  auto& s = o.add<ScaleTween>();
  engine.run_frame(1.0f / 60);  // a frame has passed, as when a game calls it
  s.play(false, false, false);
  EXPECT_TRUE(s.is_running);
  EXPECT_GT(o.local_scale().x, 0.0f);  // the first step ran inside the call
  const int frames = frames_until([&] { return !s.is_running; }, 1.0f / 60);
  EXPECT_NEAR(frames, 60, 2);
  EXPECT_EQ(o.local_scale(), ks::Vec3(1, 1, 1));
  EXPECT_TRUE(o.alive());
  EXPECT_TRUE(o.get<ScaleTween>() != nullptr);
}

TEST_F(ScaleTest, ShrinkingToNothingDestroysTheObjectOneFrameAfterLanding) {
  auto& o = object();
  ks::ObjRef ref = o;
  auto& s = o.add<ScaleTween>();
  s.speed = 0.2f;
  s.play(true, true, false);
  bool landed_before_destroy = false;
  const int gone = frames_until(
      [&] {
        if (ref) landed_before_destroy = s.is_running && ref->local_scale() == ks::Vec3(0);
        return !ref;
      },
      1.0f / 60);
  EXPECT_NEAR(gone, 300, 2);  // about five seconds at speed 0.2
  EXPECT_TRUE(landed_before_destroy);
}

TEST_F(ScaleTest, DestroyOnlyTheComponentWhenAsked) {
  auto& o = object({0, 0, 0});
  auto& s = o.add<ScaleTween>();
  s.play(false, false, true);
  frames_until([&] { return o.get<ScaleTween>() == nullptr; }, 0.1f, 100);
  EXPECT_TRUE(o.alive());
  EXPECT_EQ(o.get<ScaleTween>(), nullptr);
}

TEST_F(ScaleTest, PlayOnAnInactiveObjectIsIgnoredEntirely) {
  auto& o = object({0.5f, 0.5f, 0.5f});
  auto& s = o.add<ScaleTween>();
  o.set_active(false);
  s.play(true, true, true);
  EXPECT_FALSE(s.to_zero);
  EXPECT_FALSE(s.destroy_object_when_done);
  EXPECT_FALSE(s.is_running);
  o.set_active(true);
  for (int i = 0; i < 120; ++i) engine.run_frame(1.0f / 60);
  EXPECT_EQ(o.local_scale(), ks::Vec3(0.5f));  // nothing until the next play
}

TEST_F(ScaleTest, AnAnimationStoppedByDeactivationCanBeStartedAgain) {
  auto& o = object({0, 0, 0});
  auto& s = o.add<ScaleTween>();
  s.play(false, false, false);
  for (int i = 0; i < 10; ++i) engine.run_frame(1.0f / 60);
  o.set_active(false);  // ends the routine half-way
  EXPECT_FALSE(s.is_running);
  o.set_active(true);
  s.play(false, false, false);
  EXPECT_TRUE(s.is_running);
  EXPECT_GT(frames_until([&] { return !s.is_running; }, 1.0f / 60, 200), 0);
  EXPECT_EQ(o.local_scale(), ks::Vec3(1, 1, 1));
}

TEST_F(ScaleTest, ShrinkWhileGrowingReversesWithProgressKept) {
  auto& o = object({0, 0, 0});
  ks::ObjRef ref = o;
  auto& s = o.add<ScaleTween>();
  s.play(false, false, false);
  for (int i = 0; i < 30; ++i) engine.run_frame(1.0f / 60);  // half way
  s.play(true, true, false);
  // The same routine carries on: t goes on from 0.5, so it ends about 30 frames later.
  const int gone = frames_until([&] { return !ref; }, 1.0f / 60);
  EXPECT_NEAR(gone, 31, 2);
}

TEST_F(ScaleTest, ANewDoScalAfterAFinishedAnimationStartsAfresh) {
  auto& o = object({0, 0, 0});
  auto& s = o.add<ScaleTween>();
  s.play(false, false, false);
  frames_until([&] { return !s.is_running; }, 1.0f / 60);
  s.target_size = {2, 2, 2};
  s.play(false, false, false);
  const float first = o.local_scale().x;
  EXPECT_NEAR(first, 1 + 1.0f / 60, 1e-4f);  // t restarted at one frame's worth
  EXPECT_NEAR(frames_until([&] { return !s.is_running; }, 1.0f / 60), 60, 2);
  EXPECT_EQ(o.local_scale(), ks::Vec3(2, 2, 2));
}

TEST_F(ScaleTest, PausedTimeHoldsTheAnimationAndALongFrameFinishesIt) {
  auto& o = object({0, 0, 0});
  auto& s = o.add<ScaleTween>();
  engine.set_time_scale(0);
  s.play(false, false, false);
  for (int i = 0; i < 100; ++i) engine.run_frame(1.0f / 60);
  EXPECT_TRUE(s.is_running);
  EXPECT_EQ(o.local_scale(), ks::Vec3(0, 0, 0));
  engine.set_time_scale(1);
  engine.run_frame(1.5f);  // t reaches 1 at once
  EXPECT_EQ(o.local_scale(), ks::Vec3(1, 1, 1));
  engine.run_frame(1.0f / 60);
  EXPECT_FALSE(s.is_running);
}

TEST_F(ScaleTest, SpeedChangedDuringARunTakesEffectNextStep) {
  auto& o = object({0, 0, 0});
  auto& s = o.add<ScaleTween>();
  s.speed = 0.2f;
  s.play(false, false, false);
  for (int i = 0; i < 60; ++i) engine.run_frame(1.0f / 60);  // t = 0.2 after a second
  s.speed = 1;
  // 0.8 of progress left at speed 1: about 48 more frames.
  EXPECT_NEAR(frames_until([&] { return !s.is_running; }, 1.0f / 60), 49, 2);
}

TEST_F(ScaleTest, ScalBigWhenStartGrowsFromNothing) {
  auto& o = object({3, 3, 3});
  auto& s = o.add<ScaleTween>();
  s.grow_at_start = true;
  s.target_size = {2, 2, 2};
  engine.run_frame(1.0f / 60);
  EXPECT_TRUE(s.is_running);
  EXPECT_LT(o.local_scale().x, 0.1f);
  frames_until([&] { return !s.is_running; }, 1.0f / 60);
  EXPECT_EQ(o.local_scale(), ks::Vec3(2, 2, 2));
}

TEST_F(ScaleTest, TwoScaleActionsOnOneObjectRunIndependently) {
  auto& o = object({0, 0, 0});
  auto& a = o.add<ScaleTween>();
  auto& b = o.add<ScaleTween>();
  b.speed = 0.5f;
  a.play(false, false, false);
  b.play(false, false, false);
  frames_until([&] { return !a.is_running; }, 1.0f / 60);
  EXPECT_TRUE(b.is_running);
}

TEST_F(ScaleTest, PopEffectPopsByFactor15AndShrinksInAStraightLine) {
  for (const float dt : {1.0f / 60, 1.0f / 30}) {
    SCOPED_TRACE(dt);
    ks::Engine e;
    game::register_components(e);
    auto& o = e.scene().create_object("pop");
    o.set_local_scale(ks::Vec3(0.2f));
    ks::ObjRef ref = o;
    o.add<game::PopAndVanish>();
    std::vector<float> seen;
    for (int f = 0; f < 400 && ref; ++f) {
      e.run_frame(dt);
      if (ref) {
        const ks::Vec3 sc = ref->local_scale();
        EXPECT_EQ(sc, ks::Vec3(sc.x));
        seen.push_back(sc.x);
      }
    }
    ASSERT_FALSE(ref);
    // Popping: factor 15 towards 1 for one second (the first step at start), then exactly 1.
    const std::vector<float> pop = test::smooth_path(0.2f, 1, 15, dt, test::countdown_steps(1, dt));
    std::size_t i = 0;
    for (std::size_t k = 1; k < pop.size(); ++k, ++i) EXPECT_FLOAT_EQ(seen.at(i), pop[k]) << k;
    int held = 0;
    for (; i < seen.size() && seen[i] == 1.0f; ++i) ++held;
    EXPECT_NEAR(held * dt, 2.0f, 1.5f * dt);
    // Shrinking: twice the half-second timer as it runs down, a straight line to 0.
    std::vector<float> line;
    for (float timer = 0.5f; timer > 0; timer -= dt) line.push_back(2 * timer);
    ASSERT_EQ(seen.size() - i, line.size() - 1) << "the 1 of the first step is held too";
    for (std::size_t k = 1; k < line.size(); ++k, ++i) EXPECT_FLOAT_EQ(seen[i], line[k]) << k;
  }
}

// Starts a scale animation from its first physics step.
class TweenFromPhysics : public ks::Component {
 public:
  ScaleTween* tween = nullptr;
  void fixed_update() override {
    if (tween != nullptr && !tween->is_running) tween->play(false, false, false);
    tween = nullptr;
  }
};

TEST_F(ScaleTest, PlayFromAPhysicsStepTakesTheStepLengthForItsFirstStep) {
  auto& o = object({0, 0, 0});
  auto& s = o.add<ScaleTween>();
  o.add<TweenFromPhysics>().tween = &s;
  engine.run_frame(0.1f);  // five physics steps of 0.02 s
  // First step inside the physics step: t = 0.02; then at the frame's end t = 0.12.
  const float first = 0.02f;
  const float second = first + (1 - first) * (0.02f + 0.1f);
  EXPECT_FLOAT_EQ(o.local_scale().x, second);
}

TEST_F(ScaleTest, PopEffectLivesAboutThreeAndAHalfSeconds) {
  auto& o = object({0.2f, 0.2f, 0.2f});
  ks::ObjRef ref = o;
  o.add<game::PopAndVanish>();
  engine.run_frame(1.0f / 60);
  EXPECT_GT(o.local_scale().x, 0.2f);  // popping towards 1
  int full_at = -1;
  const int gone = frames_until(
      [&] {
        if (ref && full_at < 0 && ref->local_scale() == ks::Vec3(1, 1, 1))
          full_at = static_cast<int>(engine.frame_count());
        return !ref;
      },
      1.0f / 60);
  EXPECT_NEAR(full_at, 61, 2);         // one second of popping
  EXPECT_NEAR(gone + 1, 60 * 3.5, 3);  // pop 1 s, hold 2 s, shrink 0.5 s
}

}  // namespace
