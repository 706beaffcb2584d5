// Look rotations: the rotation that faces a direction with the world's up as up.
#include <gtest/gtest.h>

#include "engine/mathx.h"

namespace {

TEST(LookRotation, FacesTheDirectionWithUpAsCloseToUpAsItCan) {
  const ks::Vec3 dirs[] = {{0, 0, 1}, {1, 0, 0}, {-1, -1, 0}, {0.3f, -2, 5}, {0, 0, -4}};
  for (const ks::Vec3 d : dirs) {
    const ks::Quat q = ks::look_rotation(d);
    EXPECT_NEAR(glm::length(q), 1.0f, 1e-5f);
    // Rotating the unit axes z, y and x gives the forward, up and right directions, so the checks
    // judge what the rotation does and not its four numbers, which differ between q and -q.
    const ks::Vec3 f = q * ks::Vec3(0, 0, 1), u = q * ks::Vec3(0, 1, 0), r = q * ks::Vec3(1, 0, 0);
    EXPECT_NEAR(glm::distance(f, glm::normalize(d)), 0, 1e-5f) << d.x << " " << d.y << " " << d.z;
    EXPECT_NEAR(glm::dot(r, ks::Vec3(0, 1, 0)), 0, 1e-5f) << "no roll: right stays level";
    EXPECT_GT(u.y, 0) << "up stays up";
  }
  EXPECT_EQ(ks::look_rotation({0, 0, 1}), ks::identity_rotation());
}

TEST(LookRotation, DegenerateDirectionsGiveAValidRotation) {
  EXPECT_EQ(ks::look_rotation({0, 0, 0}), ks::identity_rotation());
  // Straight up and down are parallel to the world's up, which leaves the roll open, so only unit
  // length and the faced direction are checked.
  for (const ks::Vec3 d : {ks::Vec3(0, 1, 0), ks::Vec3(0, -3, 0)}) {
    const ks::Quat q = ks::look_rotation(d);
    EXPECT_NEAR(glm::length(q), 1.0f, 1e-5f);
    EXPECT_NEAR(glm::distance(q * ks::Vec3(0, 0, 1), glm::normalize(d)), 0, 1e-5f);
  }
}

}  // namespace
