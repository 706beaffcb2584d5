// A generated key face that looks like one a player has painted: a flat base colour with
// rounded, anti-aliased corners, a dark legend of thick strokes, and soft brush strokes
// whose edges fade out in alpha. Deterministic for a given seed. Shared by the store tests
// and the save benchmark.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "engine/texture.h"

namespace ks_test {

// Small deterministic generator (xorshift), so faces are the same on every machine.
struct FaceRng {
  std::uint32_t s;
  std::uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  float unit() { return static_cast<float>(next() >> 8) / 16777216.0f; }
};

// Blends colour c with coverage a (0..1) over texel t, straight alpha.
inline void blend(ks::Rgba8& t, float r, float g, float b, float a) {
  if (a <= 0) return;
  a = std::min(a, 1.0f);
  const float ta = t.a / 255.0f;
  const float oa = a + ta * (1 - a);
  auto mix = [&](std::uint8_t dst, float src) {
    const float v = (src * a + dst / 255.0f * ta * (1 - a)) / std::max(oa, 1e-6f);
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
  };
  t = {mix(t.r, r), mix(t.g, g), mix(t.b, b), static_cast<std::uint8_t>(std::lround(oa * 255))};
}

// Distance from p to the segment a-b.
inline float seg_dist(float px, float py, float ax, float ay, float bx, float by) {
  const float dx = bx - ax, dy = by - ay;
  const float len2 = dx * dx + dy * dy;
  float t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
  t = std::clamp(t, 0.0f, 1.0f);
  const float qx = ax + t * dx - px, qy = ay + t * dy - py;
  return std::sqrt(qx * qx + qy * qy);
}

inline std::shared_ptr<ks::Texture> painted_face(int w, int h, std::uint32_t seed = 1) {
  auto tex = std::make_shared<ks::Texture>(w, h);
  FaceRng rng{seed * 2654435761u + 12345u};
  const float base_r = 0.75f + 0.2f * rng.unit(), base_g = 0.7f + 0.2f * rng.unit(),
              base_b = 0.65f + 0.3f * rng.unit();
  const float radius = 0.12f * std::min(w, h);
  auto px = tex->pixels();
  // Base: flat colour, rounded corners fading to transparent over one texel.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float cx = std::clamp(x + 0.5f, radius, w - radius);
      const float cy = std::clamp(y + 0.5f, radius, h - radius);
      const float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
      const float cover = std::clamp(radius - d + 0.5f, 0.0f, 1.0f);
      ks::Rgba8& t = px[static_cast<std::size_t>(y) * w + x];
      t = {};
      blend(t, base_r, base_g, base_b, cover);
    }
  }
  // Legend: a letter-like shape of thick anti-aliased strokes in the upper left.
  const float s = std::min(w, h) / 512.0f;
  const float legend[][4] = {{120, 330, 180, 130}, {180, 130, 240, 330}, {145, 250, 215, 250},
                             {290, 130, 290, 330}, {290, 130, 360, 180}, {360, 180, 290, 230}};
  const float thick = 14 * s;
  for (const auto& l : legend) {
    const float ax = l[0] * s, ay = l[1] * s, bx = l[2] * s, by = l[3] * s;
    const int x0 = std::max(0, static_cast<int>(std::min(ax, bx) - thick - 2));
    const int x1 = std::min(w, static_cast<int>(std::max(ax, bx) + thick + 2));
    const int y0 = std::max(0, static_cast<int>(std::min(ay, by) - thick - 2));
    const int y1 = std::min(h, static_cast<int>(std::max(ay, by) + thick + 2));
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const float d = seg_dist(x + 0.5f, y + 0.5f, ax, ay, bx, by);
        blend(px[static_cast<std::size_t>(y) * w + x], 0.12f, 0.1f, 0.1f,
              std::clamp(thick - d + 0.5f, 0.0f, 1.0f));
      }
    }
  }
  // Soft strokes: a square brush stamped along wavy lines, alpha falling off at its edges.
  for (int stroke = 0; stroke < 7; ++stroke) {
    const float r = rng.unit(), g = rng.unit(), b = rng.unit();
    const float size = (10 + 30 * rng.unit()) * s;
    const float flow = 0.25f + 0.5f * rng.unit();
    float x = w * rng.unit(), y = h * rng.unit();
    float angle = 6.2832f * rng.unit();
    for (int stamp = 0; stamp < 60; ++stamp) {
      angle += 0.3f * (rng.unit() - 0.5f);
      x += std::cos(angle) * size * 0.35f;
      y += std::sin(angle) * size * 0.35f;
      const int x0 = std::max(0, static_cast<int>(x - size)),
                x1 = std::min(w, static_cast<int>(x + size));
      const int y0 = std::max(0, static_cast<int>(y - size)),
                y1 = std::min(h, static_cast<int>(y + size));
      for (int yy = y0; yy < y1; ++yy) {
        for (int xx = x0; xx < x1; ++xx) {
          const float d = std::max(std::fabs(xx + 0.5f - x), std::fabs(yy + 0.5f - y)) / size;
          const float fall = std::clamp((1 - d) * 2, 0.0f, 1.0f);
          blend(px[static_cast<std::size_t>(yy) * w + xx], r, g, b, flow * fall * fall);
        }
      }
    }
  }
  tex->upload();
  return tex;
}

}  // namespace ks_test
