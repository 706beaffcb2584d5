// PinchPan: what the two-finger gesture gives frame by frame, from touch lists as the input
// phase publishes them (a lifting finger is still in the list in the frame it lifts).
#include "engine/gesture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using ks::PinchPan;
using ks::Touch;
using ks::TouchPhase;
using ks::Vec2;

Touch touch(int finger, TouchPhase phase, Vec2 position, Vec2 delta = {0, 0}) {
  return Touch{finger, phase, position, delta};
}

void expect_vec(Vec2 got, Vec2 want) {
  EXPECT_EQ(got.x, want.x);
  EXPECT_EQ(got.y, want.y);
}

TEST(PinchPan, FewerThanTwoTouchesAreNoGesture) {
  PinchPan g;
  EXPECT_FALSE(g.update({}));
  EXPECT_FALSE(g.update({touch(0, TouchPhase::began, {10, 10})}));
  EXPECT_FALSE(g.started());
  EXPECT_EQ(g.spread(), 0);
  expect_vec(g.pan(), {0, 0});
}

// The frame the second finger goes down takes its distance as the last one: no change.
TEST(PinchPan, TheFirstFrameDoesNotJump) {
  PinchPan g;
  ASSERT_TRUE(g.update(
      {touch(0, TouchPhase::moved, {100, 200}, {4, 2}), touch(1, TouchPhase::began, {130, 240})}));
  EXPECT_TRUE(g.started());
  EXPECT_EQ(g.spread(), 50);
  EXPECT_EQ(g.previous_spread(), 50);
  EXPECT_EQ(g.spread_change(), 0);
  expect_vec(g.midpoint(), {115, 220});
  expect_vec(g.pan(), {2, 1});  // the first finger's movement, shared by the two
}

// Down, apart, together in one direction, a third finger, a lift, a new gesture.
TEST(PinchPan, FollowsTheFirstTwoFingersFrameByFrame) {
  PinchPan g;
  ASSERT_TRUE(
      g.update({touch(0, TouchPhase::began, {100, 200}), touch(1, TouchPhase::began, {200, 200})}));
  EXPECT_TRUE(g.started());
  EXPECT_EQ(g.spread(), 100);

  // Apart, 50 px each: the spread doubles, the midpoint stays, the mean movement is nought.
  ASSERT_TRUE(g.update({touch(0, TouchPhase::moved, {50, 200}, {-50, 0}),
                        touch(1, TouchPhase::moved, {250, 200}, {50, 0})}));
  EXPECT_FALSE(g.started());
  EXPECT_EQ(g.spread(), 200);
  EXPECT_EQ(g.previous_spread(), 100);
  EXPECT_EQ(g.spread_change(), 100);
  EXPECT_EQ(g.previous_spread() / g.spread(), 0.5f);
  expect_vec(g.midpoint(), {150, 200});
  expect_vec(g.pan(), {0, 0});

  // Both 10 px right and 20 px up: a pan, the spread unchanged.
  ASSERT_TRUE(g.update({touch(0, TouchPhase::moved, {60, 220}, {10, 20}),
                        touch(1, TouchPhase::moved, {260, 220}, {10, 20})}));
  EXPECT_EQ(g.spread_change(), 0);
  expect_vec(g.pan(), {10, 20});
  expect_vec(g.midpoint(), {160, 220});

  // A third finger goes down far away: the gesture goes on with the first two.
  ASSERT_TRUE(g.update({touch(0, TouchPhase::stationary, {60, 220}),
                        touch(1, TouchPhase::moved, {240, 220}, {-20, 0}),
                        touch(2, TouchPhase::began, {900, 900})}));
  EXPECT_FALSE(g.started());
  EXPECT_EQ(g.spread(), 180);
  EXPECT_EQ(g.spread_change(), -20);
  expect_vec(g.pan(), {-10, 0});

  // The second finger lifts: its last frame still counts, then one finger is no gesture and
  // leaves everything as it was.
  ASSERT_TRUE(g.update({touch(0, TouchPhase::stationary, {60, 220}),
                        touch(1, TouchPhase::ended, {260, 220}, {20, 0})}));
  EXPECT_EQ(g.spread(), 200);
  EXPECT_FALSE(g.update({touch(0, TouchPhase::moved, {70, 220}, {10, 0})}));
  EXPECT_EQ(g.spread(), 200);
  EXPECT_EQ(g.previous_spread(), 180);
  expect_vec(g.pan(), {10, 0});

  // A finger goes down again, 30 px from the first: a new gesture, starting from its own
  // distance, not the old one.
  ASSERT_TRUE(g.update(
      {touch(0, TouchPhase::stationary, {70, 220}), touch(3, TouchPhase::began, {100, 220})}));
  EXPECT_TRUE(g.started());
  EXPECT_EQ(g.spread(), 30);
  EXPECT_EQ(g.spread_change(), 0);
}

}  // namespace
