/*
 * Converts between rotations and Euler angles, blends and builds rotations, and converts colours
 * between RGB and HSV. The functions share no state, and the two directions of each conversion
 * must keep the same conventions, axis order for angles and hue as a fraction of the circle for
 * colours.
 */
#include "engine/mathx.h"

#include <glm/gtx/euler_angles.hpp>

namespace ks {

Quat euler_degrees(Vec3 deg) {
  const Vec3 r = glm::radians(deg);
  // yaw (y) * pitch (x) * roll (z): z is applied first.
  return glm::normalize(glm::angleAxis(r.y, Vec3(0, 1, 0)) * glm::angleAxis(r.x, Vec3(1, 0, 0)) *
                        glm::angleAxis(r.z, Vec3(0, 0, 1)));
}

Vec3 to_euler_degrees(Quat q) {
  const Mat4 m = glm::mat4_cast(glm::normalize(q));
  float y = 0, x = 0, z = 0;
  // The extraction order must match the product in euler_degrees. Negative angles are then shifted
  // by a full turn, so -90 comes back as 270.
  glm::extractEulerAngleYXZ(m, y, x, z);
  auto wrap = [](float d) { return d < 0 ? d + 360.0f : d; };
  return {wrap(glm::degrees(x)), wrap(glm::degrees(y)), wrap(glm::degrees(z))};
}

Quat nlerp(Quat a, Quat b, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  // b and -b are the same rotation; flipping the sign makes the blend take the shorter arc.
  if (glm::dot(a, b) < 0) b = -b;
  const Quat q = a * (1 - t) + b * t;
  const float len = glm::length(q);
  return len > 0 ? q / len : b;
}

Quat look_rotation(Vec3 forward, Vec3 up) {
  const float len = glm::length(forward);
  // Written as a negated test so that a NaN length also gives the identity.
  if (!(len > 1e-6f)) return identity_rotation();
  const Vec3 f = forward / len;
  Vec3 r = glm::cross(up, f);
  if (glm::length(r) < 1e-6f) r = glm::cross(Vec3(0, 0, 1), f);
  if (glm::length(r) < 1e-6f) r = glm::cross(Vec3(1, 0, 0), f);
  r = glm::normalize(r);
  const Vec3 u = glm::cross(f, r);
  return glm::normalize(glm::quat_cast(glm::mat3(r, u, f)));
}

Color hsv_to_rgb(float h, float s, float v, float alpha) {
  if (s == 0) return {v, v, v, alpha};
  const float hh = frac(h) * 6.0f;
  // A tiny negative hue can make frac round to 1, so hh reaches 6; the cap keeps it in the last
  // sector, which ends at red.
  const int sector = std::min(static_cast<int>(hh), 5);
  const float f = hh - sector;
  const float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  switch (sector) {
    case 0:
      return {v, t, p, alpha};
    case 1:
      return {q, v, p, alpha};
    case 2:
      return {p, v, t, alpha};
    case 3:
      return {p, q, v, alpha};
    case 4:
      return {t, p, v, alpha};
    default:
      return {v, p, q, alpha};
  }
}

Vec3 rgb_to_hsv(Color c) {
  const float mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
  const float d = mx - mn;
  float h = 0;
  if (d > 0) {
    if (mx == c.r)
      h = (c.g - c.b) / d;
    else if (mx == c.g)
      h = 2 + (c.b - c.r) / d;
    else
      h = 4 + (c.r - c.g) / d;
    // Hue is negative here when red is largest and blue exceeds green: (1, 0, 0.5) gives -0.5 / 6,
    // which wraps to about 0.917.
    h = frac(h / 6.0f);
  }
  const float s = mx > 0 ? d / mx : 0;
  return {h, s, mx};
}

}  // namespace ks
