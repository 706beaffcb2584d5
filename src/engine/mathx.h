// Vectors, rotations and the small numeric helpers every subsystem uses.
#pragma once

#include <algorithm>
#include <cmath>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/texture.h"

namespace ks {

using Vec2 = glm::vec2;
using Vec3 = glm::vec3;
using Vec4 = glm::vec4;
using Quat = glm::quat;
using Mat4 = glm::mat4;

// Rotation from Euler angles in degrees, applied z, then x, then y (the usual game-engine
// order: roll, pitch, yaw), and back. y up, z forward.
Quat euler_degrees(Vec3 deg);
Vec3 to_euler_degrees(Quat q);
inline Quat identity_rotation() {
  return Quat(1, 0, 0, 0);
}

// Fraction of the way a value moves this frame when smoothed by factor k:
// clamp(k * dt, 0, 1).
inline float smooth_fraction(float k, float dt) {
  return std::clamp(k * dt, 0.0f, 1.0f);
}
// value + (target - value) * t, with t clamped to [0, 1].
inline float move_towards(float value, float target, float t) {
  return value + (target - value) * std::clamp(t, 0.0f, 1.0f);
}
inline Vec3 move_towards(Vec3 value, Vec3 target, float t) {
  return value + (target - value) * std::clamp(t, 0.0f, 1.0f);
}
inline Color move_towards(Color c, Color target, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return {c.r + (target.r - c.r) * t, c.g + (target.g - c.g) * t, c.b + (target.b - c.b) * t,
          c.a + (target.a - c.a) * t};
}
// Normalised linear interpolation of rotations (shortest way), t clamped to [0, 1].
Quat nlerp(Quat a, Quat b, float t);

// The rotation whose forward axis (+z) points along `forward` and whose up axis (+y) lies in
// the plane of `forward` and `up`, as close to `up` as it can. A zero forward gives the
// identity; a forward along `up` takes the world's +z (or +x) as the up hint instead.
Quat look_rotation(Vec3 forward, Vec3 up = Vec3(0, 1, 0));

// Fractional part in [0, 1), also for negative values.
inline float frac(float x) {
  return x - std::floor(x);
}

// HSV <-> RGB, hexcone model, hue as a fraction of the circle (0 = red). Values above 1 are
// kept (no clamping), so a value of 2 gives channels up to 2.
Color hsv_to_rgb(float h, float s, float v, float alpha = 1.0f);
// Returns hue, saturation, value in 0..1 (value may exceed 1 for bright inputs).
Vec3 rgb_to_hsv(Color c);

}  // namespace ks
