// Touch phases as the game sees them, frame by frame.
#include <gtest/gtest.h>

#include "engine/input.h"

namespace {

std::vector<ks::TouchPhase> phases(const ks::Input& in) {
  std::vector<ks::TouchPhase> out;
  for (const auto& t : in.touches()) out.push_back(t.phase);
  return out;
}

TEST(Input, PhasesAndMovementFrameByFrame) {
  ks::Engine engine;
  auto& in = static_cast<ks::Input&>(engine.add_backend(std::make_unique<ks::Input>()));
  using P = ks::TouchPhase;
  in.finger_down(0, {10, 10});
  engine.run_frame(0.016f);
  EXPECT_EQ(phases(in), std::vector<P>{P::began});
  engine.run_frame(0.016f);
  EXPECT_EQ(phases(in), std::vector<P>{P::stationary});
  in.finger_move(0, {15, 8});
  engine.run_frame(0.016f);
  ASSERT_EQ(phases(in), std::vector<P>{P::moved});
  EXPECT_EQ(in.touch(0).delta_position, ks::Vec2(5, -2));
  in.finger_up(0, {15, 8});
  engine.run_frame(0.016f);
  EXPECT_EQ(phases(in), std::vector<P>{P::ended});
  engine.run_frame(0.016f);
  EXPECT_EQ(in.touch_count(), 0);
}

TEST(Input, AQuickSecondTapOfTheSameFingerKeepsTheFirstOnesEnd) {
  ks::Engine engine;
  auto& in = static_cast<ks::Input&>(engine.add_backend(std::make_unique<ks::Input>()));
  using P = ks::TouchPhase;
  in.finger_down(0, {1, 1});
  engine.run_frame(0.016f);
  in.finger_up(0, {1, 1});
  in.finger_down(0, {50, 50});  // before the end was reported
  engine.run_frame(0.016f);
  EXPECT_EQ(phases(in), std::vector<P>{P::ended});
  engine.run_frame(0.016f);
  ASSERT_EQ(phases(in), std::vector<P>{P::began});
  EXPECT_EQ(in.touch(0).position, ks::Vec2(50, 50));
}

// A taken finger (a full-screen panel is up) is gone for the game until it lifts: one taken
// as it begins is never seen; one the game has seen ends for it as cancelled. The widgets
// still see both to the end, and the next touch of the same finger is the game's again.
TEST(Input, ATakenFingerIsHiddenUntilItLifts) {
  ks::Engine engine;
  auto& in = static_cast<ks::Input&>(engine.add_backend(std::make_unique<ks::Input>()));
  using P = ks::TouchPhase;
  in.finger_down(0, {1, 1});
  engine.run_frame(0.016f);  // finger 0 seen
  in.finger_down(1, {9, 9});
  engine.run_frame(0.016f);
  ASSERT_EQ(phases(in), (std::vector<P>{P::stationary, P::began}));
  in.take(0);
  in.take(1);
  EXPECT_EQ(phases(in), std::vector<P>{P::cancelled});
  EXPECT_EQ(in.touch(0).finger_id, 0);
  EXPECT_EQ(in.all_touches().size(), 2u);
  EXPECT_TRUE(in.taken(1));
  for (int f = 0; f < 2; ++f) {
    in.finger_move(0, {2, 2});
    engine.run_frame(0.016f);
    EXPECT_EQ(in.touch_count(), 0);
    EXPECT_EQ(in.all_touches().size(), 2u);
  }
  in.finger_up(0, {2, 2});
  in.finger_up(1, {9, 9});
  engine.run_frame(0.016f);
  EXPECT_EQ(in.touch_count(), 0);
  EXPECT_EQ(in.all_touches()[0].phase, P::ended);
  in.finger_down(1, {5, 5});
  engine.run_frame(0.016f);
  EXPECT_EQ(phases(in), std::vector<P>{P::began});
  EXPECT_FALSE(in.taken(1));
}

}  // namespace

namespace {

TEST(Input, KeyPressesAreSeenInTheFrameAfterThemOnly) {
  ks::Engine engine;
  auto& in = static_cast<ks::Input&>(engine.add_backend(std::make_unique<ks::Input>()));
  in.key_press({ks::Key::z, true, false});
  in.key_press({ks::Key::y, true, true});
  EXPECT_TRUE(in.key_presses().empty()) << "not before the frame's input phase";
  engine.run_frame(0.016f);
  EXPECT_EQ(in.key_presses(),
            (std::vector<ks::KeyPress>{{ks::Key::z, true, false}, {ks::Key::y, true, true}}));
  engine.run_frame(0.016f);
  EXPECT_TRUE(in.key_presses().empty());
}

}  // namespace
