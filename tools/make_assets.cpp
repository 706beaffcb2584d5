// Makes the game's art from code: the keys' stock faces and plain faces, the keyboard body's
// faces, the brush mask, the floor and flag pictures (assets/textures/), the game's icon in
// the desktop's sizes (assets/icons/), the keycap, body, floor and heart meshes
// (assets/meshes/), the templates of the props that use only engine components
// (assets/templates/), and the short sound effects (assets/sounds/fx_*, synthesised here;
// the melody's notes come from tools/make_notes). Everything follows the keyboard layout in
// src/board/keyboard_layout.cpp. The output is the same on every run (pure arithmetic and
// the shipped font; no random numbers, no clock).
//
// Remake everything from the repository root with:
//   cmake --build build/dev --target make_assets && build/dev/tools/make_assets assets
//
// Texture coordinates follow the engine's convention: v = 0 is a texture's top row. Every
// face texture covers one mesh face over its whole 0..1 range, u along the face's width as
// the player sees it and v down its height; the sides of a cap or a case take the texels of
// the face's outermost rows and columns, stretched down the side, so they show the face's
// rim colour (and a stroke painted over the rim runs down the side, as paint would).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "effects/sound_fx.h"
#include "engine/mathx.h"
#include "engine/texture.h"
#include "keyboard/keyboard_layout.h"
#include "platform/audio.h"
#include "platform/png.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;
using game::KeyPlace;
using game::KeyStyle;
using ks::Vec2;
using ks::Vec3;
using OJson = nlohmann::ordered_json;

// ---- colours -------------------------------------------------------------------------------

struct Rgb {
  float r = 0, g = 0, b = 0;
};
Rgb mix(Rgb a, Rgb b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Rgb operator*(Rgb a, float k) {
  return {a.r * k, a.g * k, a.b * k};
}
std::uint8_t byte(float v) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}
ks::Rgba8 rgba(Rgb c, float a = 1) {
  return {byte(c.r), byte(c.g), byte(c.b), byte(a)};
}
Rgb rgb(ks::Rgba8 c) {
  return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f};
}
float smoothstep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

constexpr Rgb kAlphaCap{0.925f, 0.918f, 0.894f};   // warm off-white
constexpr Rgb kModifierCap{0.745f, 0.76f, 0.79f};  // cool grey
constexpr Rgb kAccentCap{0.95f, 0.60f, 0.34f};     // orange (Esc, Enter)
constexpr Rgb kPlainCap{0.90f, 0.895f, 0.875f};    // blank keys
constexpr Rgb kInk{0.16f, 0.17f, 0.20f};
constexpr Rgb kBody{0.205f, 0.22f, 0.255f};  // charcoal case
constexpr Rgb kLogo{0.80f, 0.82f, 0.86f};

Rgb cap_colour(KeyStyle s) {
  switch (s) {
    case KeyStyle::modifier:
      return kModifierCap;
    case KeyStyle::accent:
      return kAccentCap;
    default:
      return kAlphaCap;
  }
}

// ---- keycap shape --------------------------------------------------------------------------

// A keycap of `width` units: its base footprint, its top face and its height (all units).
struct CapShape {
  float base_w, base_h, top_w, top_h, depth, chamfer;
};
CapShape cap_shape(float width) {
  return {width - 0.06f, 0.94f, width - 0.26f, 0.74f, 0.46f, 0.035f};
}
// How much narrower a legend must be drawn on the texture so that it looks right on the
// cap: the texture is 256 texels per unit of key width, but the top face is narrower than
// the key's pitch by a fixed bezel, more so on a narrow key than on a wide one.
float legend_squash(float width) {
  const CapShape c = cap_shape(width);
  return (c.top_h / game::kFaceTexelsPerUnit) / (c.top_w / (width * game::kFaceTexelsPerUnit));
}

// ---- faces ---------------------------------------------------------------------------------

// Fills a face: the cap colour, a little lighter towards the top as a sculpted cap catches
// the light, and a darker rim along the edges (the edge texels are the rim colour, which is
// what the sides of the cap show).
void shade_face(ks::Texture& t, Rgb base, float rim_px, float rim_dark) {
  const int w = t.width(), h = t.height();
  for (int y = 0; y < h; ++y) {
    const float ty = (y + 0.5f) / static_cast<float>(h);
    for (int x = 0; x < w; ++x) {
      const float d = static_cast<float>(std::min(std::min(x, w - 1 - x), std::min(y, h - 1 - y)));
      const float lift = 1.0f + 0.045f * (0.5f - ty);
      const float rim = 1.0f - smoothstep(0.0f, rim_px, d);
      const Rgb c = mix(base * lift, base * (1.0f - rim_dark), rim);
      t.set_pixel(x, y, rgba(c));
    }
  }
}

ks::TexturePtr new_texture(int w, int h) {
  return std::make_shared<ks::Texture>(w, h, true);
}

// Draws legends with the game's font. Glyphs are rasterised by the font into its atlas at
// the size they are drawn, then copied into the face with bilinear sampling, squashed
// horizontally by `squash` and blended over the face in the ink colour.
class LegendPainter {
 public:
  explicit LegendPainter(ks::Font& font) : font_(font) {}

  // Ink box of one line of text at `size` px, in layout coordinates (y up), and the
  // placed glyphs. Throws when the font lacks a character.
  struct Line {
    ks::TextLayout layout;
    float x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // ink box
    float baseline = 0, cap_top = 0;       // of a capital H at the same size
    int size = 0;                          // pixels per em
  };
  Line lay_out(const std::string& text, int size) {
    Line l;
    l.size = size;
    font_.layout(text, size, 4096, 1024, ks::TextAlign::lower_left, 1.0f, l.layout);
    if (l.layout.missing > 0)
      throw std::runtime_error("the font has no glyph for a character of \"" + text +
                               "\": remake the font subset (tools/make_font_subset.sh)");
    bool first = true;
    for (const ks::PlacedGlyph& g : l.layout.glyphs) {
      l.x0 = first ? g.x0 : std::min(l.x0, g.x0);
      l.x1 = first ? g.x1 : std::max(l.x1, g.x1);
      l.y0 = first ? g.y0 : std::min(l.y0, g.y0);
      l.y1 = first ? g.y1 : std::max(l.y1, g.y1);
      first = false;
    }
    ks::TextLayout h;
    font_.layout("H", size, 4096, 1024, ks::TextAlign::lower_left, 1.0f, h);
    if (!h.glyphs.empty()) {
      l.baseline = h.glyphs[0].y0;
      l.cap_top = h.glyphs[0].y1;
    }
    return l;
  }

  // Draws one line centred horizontally on cx and vertically on cy (texels, y down). With
  // `ink_centre` the line's ink box is centred (for arrows); otherwise the capital height
  // is, so symbols keep their natural height ("_" low, "~" high) as on real keycaps.
  void draw(ks::Texture& t, const Line& l, float cx, float cy, float squash, Rgb ink,
            bool ink_centre) {
    const float bold = static_cast<float>(l.size) * 0.014f;
    const float mid_x = (l.x0 + l.x1) * 0.5f;
    const float mid_y = ink_centre ? (l.y0 + l.y1) * 0.5f : (l.baseline + l.cap_top) * 0.5f;
    const std::vector<std::uint8_t>& atlas = font_.atlas_pixels();
    const int as = ks::Font::atlas_size();
    // The glyph's own rectangle in the atlas; texels outside it belong to other glyphs.
    int rx0 = 0, ry0 = 0, rx1 = 0, ry1 = 0;
    auto coverage = [&](float ax, float ay) {
      // Bilinear sample of the atlas at atlas pixel coordinates (texel centres at +0.5).
      const float fx = ax - 0.5f, fy = ay - 0.5f;
      const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
      const float tx = fx - static_cast<float>(ix), ty = fy - static_cast<float>(iy);
      auto at = [&](int x, int y) {
        if (x < rx0 || x >= rx1 || y < ry0 || y >= ry1) return 0.0f;
        return atlas[static_cast<std::size_t>(y) * as + static_cast<std::size_t>(x)] / 255.0f;
      };
      const float a = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * tx;
      const float b = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * tx;
      return a + (b - a) * ty;
    };
    for (const ks::PlacedGlyph& g : l.layout.glyphs) {
      // Glyph box in texture texels.
      const float gx0 = cx + (g.x0 - mid_x) * squash, gx1 = cx + (g.x1 - mid_x) * squash;
      const float gy0 = cy - (g.y1 - mid_y), gy1 = cy - (g.y0 - mid_y);
      const int grow = static_cast<int>(std::ceil(bold)) + 1;
      const int px0 = std::max(0, static_cast<int>(std::floor(gx0)) - grow);
      const int px1 = std::min(t.width(), static_cast<int>(std::ceil(gx1)) + grow);
      const int py0 = std::max(0, static_cast<int>(std::floor(gy0)) - grow);
      const int py1 = std::min(t.height(), static_cast<int>(std::ceil(gy1)) + grow);
      const float au0 = g.u0 * as, au1 = g.u1 * as, av_top = g.v1 * as, av_bottom = g.v0 * as;
      rx0 = static_cast<int>(std::lround(au0));
      rx1 = static_cast<int>(std::lround(au1));
      ry0 = static_cast<int>(std::lround(av_top));
      ry1 = static_cast<int>(std::lround(av_bottom));
      for (int py = py0; py < py1; ++py)
        for (int px = px0; px < px1; ++px) {
          // Three samples across each texel, so a squashed glyph stays smooth.
          float cov = 0;
          for (int s = 0; s < 3; ++s) {
            const float sx = static_cast<float>(px) + (static_cast<float>(s) + 0.5f) / 3.0f;
            const float sy = static_cast<float>(py) + 0.5f;
            const float fu = (sx - gx0) / (gx1 - gx0), fv = (sy - gy0) / (gy1 - gy0);
            const float pad_u = bold / (au1 - au0), pad_v = bold / (av_bottom - av_top);
            if (fu < -pad_u || fu > 1 + pad_u || fv < -pad_v || fv > 1 + pad_v) continue;
            // A little heavier than the font's regular weight: the most ink found within
            // `bold` atlas pixels around the point.
            const float ax = au0 + (au1 - au0) * fu, ay = av_top + (av_bottom - av_top) * fv;
            cov += std::max({coverage(ax, ay), coverage(ax - bold, ay), coverage(ax + bold, ay),
                             coverage(ax, ay - bold), coverage(ax, ay + bold)});
          }
          cov /= 3.0f;
          if (cov <= 0) continue;
          const Rgb under = rgb(t.get_pixel(px, py));
          t.set_pixel(px, py, rgba(mix(under, ink, std::min(1.0f, cov))));
        }
    }
  }

 private:
  ks::Font& font_;
};

std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

bool is_arrow(const std::string& legend) {
  const std::u32string cps = ks::decode_utf8(legend);
  return cps.size() == 1 && cps[0] >= U'\u2190' && cps[0] <= U'\u2193';
}

// The legend's size in pixels per em, by kind: a single letter or digit large, arrows
// larger, function keys a little smaller, words smaller; two-line legends (a symbol key's
// shifted and plain symbols, or "Page / Up") smaller again.
int legend_size(const KeyPlace& k, const std::vector<std::string>& lines) {
  if (is_arrow(k.legend)) return 132;
  if (lines.size() == 2) {
    const bool words = lines[0].size() > 1;
    return words ? 58 : 86;
  }
  const std::size_t n = ks::decode_utf8(lines[0]).size();
  if (n == 1) return 120;
  if (k.legend[0] == 'F' && n <= 3 && k.legend != "Fn") return 88;
  return n <= 3 ? 74 : 64;
}

ks::TexturePtr make_key_face(LegendPainter& painter, const KeyPlace& k) {
  const game::FaceSize fs = game::face_size(k.number);
  auto t = new_texture(fs.width, fs.height);
  shade_face(*t, cap_colour(k.style), 14, 0.16f);
  const std::vector<std::string> lines = split_lines(k.legend);
  const float squash = legend_squash(k.width);
  // The legend stays inside the part of the face that is well away from the rim.
  const float max_w = static_cast<float>(fs.width) - 2 * 34.0f;
  int size = legend_size(k, lines);
  std::vector<LegendPainter::Line> laid;
  for (;;) {
    laid.clear();
    float widest = 0;
    for (const std::string& line : lines) {
      laid.push_back(painter.lay_out(line, size));
      widest = std::max(widest, (laid.back().x1 - laid.back().x0) * squash);
    }
    if (widest <= max_w || size <= 24) break;
    size -= 2;
  }
  const float cx = static_cast<float>(fs.width) * 0.5f, h = static_cast<float>(fs.height);
  const bool arrow = is_arrow(k.legend);
  if (laid.size() == 1) {
    painter.draw(*t, laid[0], cx, h * 0.5f, squash, kInk, arrow);
  } else {
    const bool words = lines[0].size() > 1;
    const float y_top = words ? 0.37f : 0.30f, y_bottom = words ? 0.65f : 0.70f;
    painter.draw(*t, laid[0], cx, h * y_top, squash, kInk, false);
    painter.draw(*t, laid[1], cx, h * y_bottom, squash, kInk, false);
  }
  return t;
}

ks::TexturePtr make_plain_face(float width) {
  auto t = new_texture(static_cast<int>(std::lround(width * game::kFaceTexelsPerUnit)),
                       game::kFaceTexelsPerUnit);
  shade_face(*t, kPlainCap, 14, 0.16f);
  return t;
}

// The body's face: the charcoal plate, a faint groove around the key area, and on the stock
// face the game's name and three indicator lights in the free space above the navigation
// keys.
ks::TexturePtr make_body_face(LegendPainter* painter) {
  const game::FaceSize fs = game::face_size(game::kBodyKeyNumber);
  const game::BodySize body = game::keyboard_body();
  auto t = new_texture(fs.width, fs.height);
  shade_face(*t, kBody, 6, 0.25f);
  const float ppu = game::kBodyTexelsPerUnit;
  // Keyboard-frame point (x right, y up) to texel coordinates.
  auto to_px = [&](float x, float y) {
    return Vec2((x + body.width * 0.5f) * ppu, (body.height * 0.5f - y) * ppu);
  };
  // Groove: a darker line a quarter unit outside the key area.
  const float inset = (body.margin - 0.25f) * ppu;
  for (int y = 0; y < fs.height; ++y)
    for (int x = 0; x < fs.width; ++x) {
      const float dx =
          std::min(static_cast<float>(x) - inset, static_cast<float>(fs.width - 1 - x) - inset);
      const float dy =
          std::min(static_cast<float>(y) - inset, static_cast<float>(fs.height - 1 - y) - inset);
      const float d = std::fabs(std::min(dx, dy));
      if (std::min(dx, dy) < -2.0f || d > 2.5f) continue;
      const float k = 1.0f - smoothstep(1.0f, 2.5f, d);
      t->set_pixel(x, y, rgba(mix(rgb(t->get_pixel(x, y)), kBody * 0.72f, k)));
    }
  if (painter == nullptr) return t;
  // Free space: row 0 above the navigation block (the three columns right of the main
  // block; the function row has no keys there).
  std::vector<KeyPlace> layout = game::keyboard_layout();
  float nav_left = 1e9f, nav_right = -1e9f, row0_y = 0;
  for (const KeyPlace& k : layout) {
    if (k.id == "insert") nav_left = k.left();
    if (k.id == "page_up") nav_right = k.right();
    if (k.row == 0) row0_y = k.y;
  }
  const Vec2 logo = to_px((nav_left + nav_right) * 0.5f, row0_y + 0.14f);
  LegendPainter::Line name = painter->lay_out("KEYSWARM", 30);
  painter->draw(*t, name, logo.x, logo.y, 1.0f, kLogo, false);
  // Three indicator lights, the first one lit.
  for (int i = 0; i < 3; ++i) {
    const Vec2 c = to_px(nav_left + 0.5f + static_cast<float>(i), row0_y - 0.28f);
    const Rgb on{0.45f, 0.95f, 0.55f}, off = kBody * 1.45f;
    for (int y = static_cast<int>(c.y) - 8; y <= static_cast<int>(c.y) + 8; ++y)
      for (int x = static_cast<int>(c.x) - 8; x <= static_cast<int>(c.x) + 8; ++x) {
        const float r =
            std::hypot(static_cast<float>(x) + 0.5f - c.x, static_cast<float>(y) + 0.5f - c.y);
        const float k = 1.0f - smoothstep(3.5f, 5.0f, r);
        if (k <= 0) continue;
        t->set_pixel(x, y, rgba(mix(rgb(t->get_pixel(x, y)), i == 0 ? on : off, k)));
      }
  }
  return t;
}

// The game's icon at n x n texels (the desktop menu's hicolor sizes): a corner of the
// keyboard on the title's navy, the right end of the main block from the Backspace row to
// the right Shift, in the stock cap colours, Enter in the accent colour. Each texel is the
// mean of 4 x 4 samples, so the edges stay smooth at 16 texels too.
ks::TexturePtr make_icon(int n) {
  constexpr Rgb kNavy{0.13f, 0.15f, 0.22f};  // the title screen's background
  const std::vector<KeyPlace> layout = game::keyboard_layout();
  float right = 0, top = -1e9f, bottom = 1e9f;
  for (const KeyPlace& k : layout) {
    if (k.id == "enter") right = k.right();
    if (k.row >= 1 && k.row <= 4) {
      top = std::max(top, k.y + 0.5f);
      bottom = std::min(bottom, k.y - 0.5f);
    }
  }
  const float span = top - bottom;          // four rows
  const float left = right - span * 1.25f;  // the crop is 5 wide by 4 high
  // Signed distance to a rounded rectangle (centre c, half size h, corner radius r).
  auto box = [](Vec2 p, Vec2 c, Vec2 h, float r) {
    const float qx = std::fabs(p.x - c.x) - h.x + r, qy = std::fabs(p.y - c.y) - h.y + r;
    return std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) -
           r;
  };
  // Icon coordinates 0..1, y down. The body fills the middle, the crop inside its margin.
  const Vec2 body_c(0.5f, 0.5f), body_h(0.40f, 0.34f);
  const float key_scale = 0.70f / (right - left);  // icon units per key unit
  auto key_centre = [&](const KeyPlace& k) {
    return Vec2(0.5f + (k.x - (left + right) * 0.5f) * key_scale,
                0.5f - (k.y - (top + bottom) * 0.5f) * key_scale);
  };
  auto sample = [&](Vec2 p) -> ks::Rgba8 {
    if (box(p, Vec2(0.5f, 0.5f), Vec2(0.47f, 0.47f), 0.18f) > 0) return {0, 0, 0, 0};
    Rgb c = kNavy;
    if (box(p, body_c, body_h, 0.06f) > 0) return rgba(c);
    c = kBody * 1.35f;
    // The keys show through the body's inner area only: the crop cuts the keys at its edge.
    if (box(p, body_c, body_h - Vec2(0.035f), 0.03f) > 0) return rgba(c);
    for (const KeyPlace& k : layout) {
      if (k.row < 1 || k.row > 4 || k.right() <= left + 0.01f || k.left() >= right) continue;
      const Vec2 kc = key_centre(k);
      const Vec2 kh(k.width * 0.5f * key_scale - 0.012f, 0.5f * key_scale - 0.012f);
      const float d = box(p, kc, kh, 0.02f);
      if (d > 0) continue;
      const Rgb cap = cap_colour(k.style);
      c = d > -0.012f ? cap * 0.78f : cap * (1.0f + 0.06f * (kc.y - p.y) / kh.y);
    }
    return rgba(c);
  };
  auto t = new_texture(n, n);
  constexpr int kSub = 4;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      float r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSub; ++sy)
        for (int sx = 0; sx < kSub; ++sx) {
          const Vec2 p((static_cast<float>(x) + (sx + 0.5f) / kSub) / static_cast<float>(n),
                       (static_cast<float>(y) + (sy + 0.5f) / kSub) / static_cast<float>(n));
          const ks::Rgba8 s = sample(p);
          const float sa = s.a / 255.0f;
          r += s.r / 255.0f * sa;
          g += s.g / 255.0f * sa;
          b += s.b / 255.0f * sa;
          a += sa;
        }
      const Rgb mean = a > 0 ? Rgb{r / a, g / a, b / a} : Rgb{};
      t->set_pixel(x, y, rgba(mean, a / (kSub * kSub)));
    }
  return t;
}

// The brush mask: a soft square. Alpha is 1 over the middle half of each axis and falls
// smoothly to 0 at the edges (the product of the two axes' falloffs); colour is white.
ks::TexturePtr make_brush_mask(int n) {
  auto t = new_texture(n, n);
  auto falloff = [n](int i) {
    const float d = std::fabs(2.0f * (static_cast<float>(i) + 0.5f) / static_cast<float>(n) - 1);
    return 1.0f - smoothstep(0.5f, 1.0f, d);
  };
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) t->set_pixel(x, y, rgba({1, 1, 1}, falloff(x) * falloff(y)));
  return t;
}

// The floor: square stone tiles of one unit, all alike, so the floor looks the same after
// it has followed the cube by a whole unit.
constexpr float kFloorLength = 41, kFloorWidth = 2, kFloorThickness = 0.1f;
constexpr int kFloorTexelsPerUnit = 48;
ks::TexturePtr make_floor_face() {
  const int w = static_cast<int>(kFloorLength) * kFloorTexelsPerUnit;
  const int h = static_cast<int>(kFloorWidth) * kFloorTexelsPerUnit;
  auto t = new_texture(w, h);
  const Rgb tile{0.70f, 0.68f, 0.64f}, grout{0.42f, 0.40f, 0.38f};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int lx = x % kFloorTexelsPerUnit, ly = y % kFloorTexelsPerUnit;
      const float e = static_cast<float>(std::min(std::min(lx, kFloorTexelsPerUnit - 1 - lx),
                                                  std::min(ly, kFloorTexelsPerUnit - 1 - ly)));
      const float k = smoothstep(1.0f, 4.0f, e);
      const float light = 1.0f + 0.05f * (0.5f - static_cast<float>(ly) / kFloorTexelsPerUnit);
      t->set_pixel(x, y, rgba(mix(grout, tile * light, k)));
    }
  return t;
}

// The win flag's cloth: a chequered pattern, 8 by 5 squares.
ks::TexturePtr make_flag_face() {
  const int sq = 16, w = 8 * sq, h = 5 * sq;
  auto t = new_texture(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool dark = ((x / sq) + (y / sq)) % 2 == 0;
      t->set_pixel(x, y, rgba(dark ? Rgb{0.12f, 0.12f, 0.14f} : Rgb{0.96f, 0.96f, 0.94f}));
    }
  return t;
}

// ---- meshes --------------------------------------------------------------------------------

struct Vertex {
  Vec3 p;
  Vec2 uv;
  Vec3 n;
};
struct MeshData {
  std::vector<Vertex> verts;
  std::vector<std::array<std::uint32_t, 3>> tris;

  // A flat polygon (convex, corners in order around it) with per-corner texture
  // coordinates; `outward` says which way is out. Triangles come out counter-clockwise
  // seen from outside, as the engine expects.
  void polygon(const std::vector<Vec3>& ps, const std::vector<Vec2>& uvs, Vec3 outward) {
    Vec3 n = glm::cross(ps[1] - ps[0], ps[2] - ps[0]);
    for (std::size_t i = 3; glm::length(n) < 1e-9f && i < ps.size(); ++i)
      n = glm::cross(ps[1] - ps[0], ps[i] - ps[0]);
    // The engine's counter-clockwise: cross(b - a, c - a) points inwards.
    const bool flip = glm::dot(n, outward) > 0;
    n = glm::normalize(glm::dot(n, outward) > 0 ? n : -n);
    const auto base = static_cast<std::uint32_t>(verts.size());
    for (std::size_t i = 0; i < ps.size(); ++i) verts.push_back({ps[i], uvs[i], n});
    for (std::uint32_t i = 1; i + 1 < ps.size(); ++i) {
      if (flip)
        tris.push_back({base, base + i + 1, base + i});
      else
        tris.push_back({base, base + i, base + i + 1});
    }
  }
  void transform(const glm::mat3& m, Vec3 offset) {
    for (Vertex& v : verts) {
      v.p = m * v.p + offset;
      v.n = glm::normalize(m * v.n);
    }
  }
};

// Numbers in the written files: four decimals, and never "-0".
double round4(double v) {
  const double r = std::round(v * 10000.0) / 10000.0;
  return r == 0 ? 0.0 : r;
}

void write_obj(const MeshData& m, const fs::path& file, const std::string& comment) {
  std::ostringstream out;
  out << "# " << comment << "\n# Made by tools/make_assets.cpp; do not edit by hand.\n";
  char buf[128];
  for (const Vertex& v : m.verts) {
    std::snprintf(buf, sizeof buf, "v %.4f %.4f %.4f\n", round4(v.p.x), round4(v.p.y),
                  round4(v.p.z));
    out << buf;
  }
  for (const Vertex& v : m.verts) {
    std::snprintf(buf, sizeof buf, "vt %.4f %.4f\n", round4(v.uv.x), round4(v.uv.y));
    out << buf;
  }
  for (const Vertex& v : m.verts) {
    std::snprintf(buf, sizeof buf, "vn %.4f %.4f %.4f\n", round4(v.n.x), round4(v.n.y),
                  round4(v.n.z));
    out << buf;
  }
  for (const auto& t : m.tris) {
    out << "f";
    for (std::uint32_t i : t) out << ' ' << i + 1 << '/' << i + 1 << '/' << i + 1;
    out << '\n';
  }
  std::ofstream f(file, std::ios::binary);
  f << out.str();
  if (!f) throw std::runtime_error("cannot write " + file.string());
}

// A block with a textured face: a stack of rectangular rings from the face down to the base,
// modelled with the face towards +z, the face's u along -x and v = 0 at +y (so that, turned
// 180 degrees about y, it reads correctly from a camera looking along +z). Ring 0 is the
// face itself; the faces between rings take the face's edge texels; the base is closed.
struct Ring {
  float w, h, z;
};
MeshData ring_block(const std::vector<Ring>& rings) {
  MeshData m;
  // Corners of a ring in the order top-left, top-right, bottom-right, bottom-left as seen
  // from +z (where left is +x), with the face texture coordinates of those corners.
  const std::array<Vec2, 4> uv = {Vec2(0, 0), Vec2(1, 0), Vec2(1, 1), Vec2(0, 1)};
  auto corners = [](const Ring& r) {
    const float x = r.w * 0.5f, y = r.h * 0.5f;
    return std::array<Vec3, 4>{Vec3(x, y, r.z), Vec3(-x, y, r.z), Vec3(-x, -y, r.z),
                               Vec3(x, -y, r.z)};
  };
  const auto top = corners(rings.front());
  m.polygon({top[0], top[1], top[2], top[3]}, {uv[0], uv[1], uv[2], uv[3]}, Vec3(0, 0, 1));
  const std::array<Vec3, 4> side_out = {Vec3(0, 1, 0), Vec3(-1, 0, 0), Vec3(0, -1, 0),
                                        Vec3(1, 0, 0)};
  for (std::size_t k = 0; k + 1 < rings.size(); ++k) {
    const auto a = corners(rings[k]), b = corners(rings[k + 1]);
    for (int i = 0; i < 4; ++i) {
      const int j = (i + 1) % 4;
      m.polygon({a[i], a[j], b[j], b[i]}, {uv[i], uv[j], uv[j], uv[i]}, side_out[i]);
    }
  }
  const auto bottom = corners(rings.back());
  const Vec2 rim(0.5f, 0.0f);
  m.polygon({bottom[0], bottom[1], bottom[2], bottom[3]}, {rim, rim, rim, rim}, Vec3(0, 0, -1));
  return m;
}

MeshData keycap_mesh(float width) {
  const CapShape c = cap_shape(width);
  const float zt = c.depth * 0.5f;
  return ring_block({{c.top_w, c.top_h, zt},
                     {c.top_w + 2 * c.chamfer, c.top_h + 2 * c.chamfer, zt - c.chamfer},
                     {c.base_w, c.base_h, -zt}});
}

// The case: its top face (the body's face texture) at z = 0, a small chamfer, and sides
// flaring out a little down to the base.
MeshData body_mesh() {
  const game::BodySize b = game::keyboard_body();
  return ring_block({{b.width, b.height, 0},
                     {b.width + 0.1f, b.height + 0.1f, -0.05f},
                     {b.width + 0.3f, b.height + 0.3f, -b.depth}});
}

// The floor slab: the tiled face on top (y = 0), u along +x, v = 0 at the far edge (+z).
MeshData floor_mesh() {
  MeshData m =
      ring_block({{kFloorLength, kFloorWidth, 0}, {kFloorLength, kFloorWidth, -kFloorThickness}});
  // Block frame (face +z, u along -x, v down along -y) to the floor's (face +y, u along +x,
  // v down along -z): x -> -x, y -> +z, z -> +y.
  const glm::mat3 to_floor(Vec3(-1, 0, 0), Vec3(0, 0, 1), Vec3(0, 1, 0));
  m.transform(to_floor, Vec3(0, 0, 0));
  return m;
}

// A heart, facing -z (towards a camera looking along +z), about 0.8 units wide.
MeshData heart_mesh() {
  MeshData m;
  constexpr int n = 72;
  constexpr float depth = 0.24f, pi = 3.14159265358979f;
  std::vector<Vec2> outline;
  for (int i = 0; i < n; ++i) {
    const float t = 2 * pi * static_cast<float>(i) / n;
    const float s = std::sin(t);
    const float x = 16 * s * s * s;
    const float y = 13 * std::cos(t) - 5 * std::cos(2 * t) - 2 * std::cos(3 * t) - std::cos(4 * t);
    outline.emplace_back(x * 0.025f, (y + 2.5f) * 0.025f);
  }
  const Vec2 centre(0, -0.02f);
  const Vec2 uv(0.5f, 0.5f);
  for (int i = 0; i < n; ++i) {
    const Vec2 a = outline[static_cast<std::size_t>(i)];
    const Vec2 b = outline[static_cast<std::size_t>((i + 1) % n)];
    m.polygon({Vec3(centre, -depth / 2), Vec3(a, -depth / 2), Vec3(b, -depth / 2)}, {uv, uv, uv},
              Vec3(0, 0, -1));
    m.polygon({Vec3(centre, depth / 2), Vec3(a, depth / 2), Vec3(b, depth / 2)}, {uv, uv, uv},
              Vec3(0, 0, 1));
    const Vec2 mid = (a + b) * 0.5f - centre;
    m.polygon({Vec3(a, -depth / 2), Vec3(b, -depth / 2), Vec3(b, depth / 2), Vec3(a, depth / 2)},
              {uv, uv, uv, uv}, Vec3(mid, 0));
  }
  return m;
}

// ---- sound effects -------------------------------------------------------------------------
//
// Each effect is a few tones: a wave at a pitch that glides from f0 to f1 over the tone,
// decaying exponentially, with a 2 ms attack and a 10 ms release so nothing clicks; some
// add a short burst of filtered noise (a fixed-seed generator: the same bytes every run).
// 22050 Hz mono 16-bit, peaks at 0.7.

constexpr int kSoundRate = 22050;
constexpr double kPi = 3.14159265358979323846;

enum class Wave { sine, soft_square, triangle_ish };

struct Tone {
  double start, length;  // seconds
  double f0, f1;         // Hz at the start and at the end
  Wave wave;
  double decay;   // per second
  double volume;  // relative
};

struct Effect {
  game::Fx fx;
  double length;
  std::vector<Tone> tones;
  double noise_length = 0, noise_volume = 0;  // a burst at the start
};

double wave_value(Wave w, double phase) {
  switch (w) {
    case Wave::sine:
      return std::sin(phase);
    case Wave::soft_square:  // odd harmonics, gently
      return std::sin(phase) + std::sin(3 * phase) / 3 + std::sin(5 * phase) / 5;
    case Wave::triangle_ish:
      return std::sin(phase) - std::sin(3 * phase) / 9 + std::sin(2 * phase) * 0.15;
  }
  return 0;
}

ks::AudioClip synthesise(const Effect& e) {
  const int n = static_cast<int>(std::lround(e.length * kSoundRate));
  std::vector<double> x(static_cast<std::size_t>(n), 0.0);
  for (const Tone& t : e.tones) {
    double phase = 0;
    const int from = static_cast<int>(std::lround(t.start * kSoundRate));
    const int count = static_cast<int>(std::lround(t.length * kSoundRate));
    for (int i = 0; i < count && from + i < n; ++i) {
      const double u = static_cast<double>(i) / kSoundRate;
      const double f = t.f0 + (t.f1 - t.f0) * (u / t.length);
      phase += 2 * kPi * f / kSoundRate;
      const double envelope =
          std::min(1.0, u / 0.002) * std::min(1.0, (t.length - u) / 0.010) * std::exp(-t.decay * u);
      x[static_cast<std::size_t>(from + i)] += t.volume * envelope * wave_value(t.wave, phase);
    }
  }
  if (e.noise_length > 0) {
    std::uint32_t state = 0x2545f491u;
    double low = 0;
    const int count = static_cast<int>(std::lround(e.noise_length * kSoundRate));
    for (int i = 0; i < count && i < n; ++i) {
      state = state * 1664525u + 1013904223u;
      const double white = static_cast<double>(state >> 8) / static_cast<double>(1u << 24) * 2 - 1;
      low += (white - low) * 0.25;  // one-pole low-pass: a thud, not a hiss
      const double u = static_cast<double>(i) / kSoundRate;
      x[static_cast<std::size_t>(i)] += e.noise_volume * low * (1 - u / e.noise_length);
    }
  }
  double peak = 0;
  for (double v : x) peak = std::max(peak, std::abs(v));
  ks::AudioClip clip;
  clip.name = game::fx_clip(e.fx);
  clip.sample_rate = kSoundRate;
  for (double v : x) clip.samples.push_back(static_cast<float>(peak > 0 ? v / peak * 0.7 : 0));
  return clip;
}

// Notes in Hz (equal temperament, A4 = 440).
constexpr double kC6 = 1046.50, kE6 = 1318.51, kG6 = 1567.98, kC7 = 2093.00, kA5 = 880.00,
                 kF5 = 698.46, kD5 = 587.33;

std::vector<Effect> sound_effects() {
  using game::Fx;
  return {
      // A short bright tick.
      {Fx::button, 0.06, {{0, 0.06, 1400, 1000, Wave::sine, 60, 1}}, 0.006, 0.4},
      // Two rising notes, a fifth apart.
      {Fx::right,
       0.30,
       {{0, 0.10, kC6, kC6, Wave::triangle_ish, 10, 0.8},
        {0.08, 0.22, kG6, kG6, Wave::triangle_ish, 9, 1}}},
      // A low buzz that sags, twice.
      {Fx::wrong,
       0.34,
       {{0, 0.15, 233, 196, Wave::soft_square, 6, 1},
        {0.17, 0.17, 196, 165, Wave::soft_square, 6, 1}}},
      // A thump: a falling low tone over a muffled knock.
      {Fx::landing, 0.20, {{0, 0.20, 150, 60, Wave::sine, 18, 1}}, 0.04, 0.6},
      // Three falling notes.
      {Fx::heart_lost,
       0.44,
       {{0, 0.13, kA5, kA5, Wave::triangle_ish, 7, 1},
        {0.14, 0.13, kF5, kF5, Wave::triangle_ish, 7, 1},
        {0.28, 0.16, kD5, kD5, Wave::triangle_ish, 6, 1}}},
      // Two quick rising chirps.
      {Fx::bird_off,
       0.19,
       {{0, 0.07, 1800, 3200, Wave::sine, 10, 1}, {0.10, 0.09, 2000, 3400, Wave::sine, 10, 0.9}}},
      // A soft blip.
      {Fx::key_highlighted, 0.10, {{0, 0.10, kE6, kE6, Wave::triangle_ish, 25, 1}}},
      // A rising major arpeggio.
      {Fx::key_chosen,
       0.58,
       {{0, 0.30, kC6, kC6, Wave::triangle_ish, 8, 0.8},
        {0.07, 0.30, kE6, kE6, Wave::triangle_ish, 8, 0.8},
        {0.14, 0.30, kG6, kG6, Wave::triangle_ish, 8, 0.8},
        {0.21, 0.37, kC7, kC7, Wave::triangle_ish, 7, 1}}},
  };
}

// ---- templates -----------------------------------------------------------------------------

OJson vec(float x, float y, float z) {
  return OJson::array({round4(x), round4(y), round4(z)});
}
OJson colour(Rgb c, float a = 1) {
  return OJson::array({round4(c.r), round4(c.g), round4(c.b), round4(a)});
}
OJson renderer(const std::string& mesh, const std::string& texture, Rgb tint = {1, 1, 1},
               bool lit = true, float alpha = 1) {
  OJson mat;
  mat["color"] = colour(tint, alpha);
  if (!texture.empty()) mat["texture"] = texture;
  mat["lit"] = lit;
  if (alpha < 1) mat["transparent"] = true;
  return {{"type", "MeshRenderer"}, {"mesh", mesh}, {"material", mat}};
}
OJson box_collider(Vec3 size, Vec3 centre = Vec3(0)) {
  return {{"type", "BoxCollider"},
          {"center", vec(centre.x, centre.y, centre.z)},
          {"size", vec(size.x, size.y, size.z)}};
}
OJson sphere_collider(float r) {
  return {{"type", "SphereCollider"}, {"center", vec(0, 0, 0)}, {"radius", round4(r)}};
}
OJson object(const std::string& name, Vec3 pos = Vec3(0), Vec3 rot = Vec3(0),
             Vec3 scale = Vec3(1)) {
  OJson o;
  o["name"] = name;
  o["position"] = vec(pos.x, pos.y, pos.z);
  o["rotation"] = vec(rot.x, rot.y, rot.z);
  o["scale"] = vec(scale.x, scale.y, scale.z);
  return o;
}

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream f(file, std::ios::binary);
  f << text;
  if (!f) throw std::runtime_error("cannot write " + file.string());
}
// JSON laid out for reading: objects one member per line, arrays of plain values on one
// line ([x, y, z]), arrays of objects one element per line.
void pretty(const OJson& j, int indent, std::string& out) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  const std::string inner(static_cast<std::size_t>(indent + 2), ' ');
  if (j.is_object() && !j.empty()) {
    out += "{\n";
    std::size_t i = 0;
    for (const auto& [k, v] : j.items()) {
      out += inner + OJson(k).dump() + ": ";
      pretty(v, indent + 2, out);
      out += ++i < j.size() ? ",\n" : "\n";
    }
    out += pad + "}";
  } else if (j.is_array() && !j.empty() && (j.front().is_object() || j.front().is_array())) {
    out += "[\n";
    for (std::size_t i = 0; i < j.size(); ++i) {
      out += inner;
      pretty(j[i], indent + 2, out);
      out += i + 1 < j.size() ? ",\n" : "\n";
    }
    out += pad + "]";
  } else if (j.is_array()) {
    out += "[";
    for (std::size_t i = 0; i < j.size(); ++i) out += (i ? ", " : "") + j[i].dump();
    out += "]";
  } else {
    out += j.dump();
  }
}

void write_template(const fs::path& dir, const std::string& name, const OJson& obj) {
  std::string text;
  pretty(OJson{{"object", obj}}, 0, text);
  write_text(dir / (name + ".json"), text + "\n");
}

// The committed art is packed harder than the game packs its saves, and at a level of its
// own, so a change of the game's save level does not rewrite every stock face.
constexpr int kAssetPngLevel = 4;

void write_png(const ks::Texture& t, const fs::path& file) {
  ks::PngEncoder encoder(kAssetPngLevel);
  const std::vector<std::uint8_t> bytes = encoder.encode(t);
  if (bytes.empty()) throw std::runtime_error("cannot encode " + file.string());
  std::ofstream f(file, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + file.string());
}

std::string mesh_file(float width) {
  return "meshes/key_" + game::width_suffix(width) + ".obj";
}
std::string plain_file(float width) {
  return width == 1.0f ? "textures/key_plain.png"
                       : "textures/key_plain_" + game::width_suffix(width) + ".png";
}

// A key template: the cap mesh of its width with the plain face, a box collider around the
// cap, a kinematic rigid body without gravity (the run's pull and push move it once it is
// let loose), the tag "key0", and the rotation that turns its face to the player.
OJson key_template(const std::string& name, float width) {
  const CapShape c = cap_shape(width);
  OJson o = object(name, Vec3(0), Vec3(0, 180, 0));
  o["tag"] = "key0";
  o["components"] = OJson::array({renderer(mesh_file(width), plain_file(width)),
                                  box_collider(Vec3(c.base_w, c.base_h, c.depth)),
                                  {{"type", "Rigidbody"},
                                   {"mass", 1},
                                   {"drag", 0.6},
                                   {"angular_drag", 0.8},
                                   {"use_gravity", false},
                                   {"is_kinematic", true}}});
  return o;
}

struct Args {
  fs::path assets;
};

void run(const Args& args) {
  const fs::path tex_dir = args.assets / "textures", key_dir = tex_dir / "keys",
                 mesh_dir = args.assets / "meshes", tpl_dir = args.assets / "templates";
  for (const fs::path& d : {tex_dir, key_dir, mesh_dir, tpl_dir}) fs::create_directories(d);

  ks::Font font(args.assets / "fonts" / "NotoSansSC-Subset.otf");
  LegendPainter painter(font);
  const std::vector<KeyPlace> layout = game::keyboard_layout();

  // Stock faces 0..82 and the body's 83, plain faces per width, the body's plain face.
  for (const KeyPlace& k : layout)
    write_png(*make_key_face(painter, k), key_dir / (std::to_string(k.number) + ".png"));
  write_png(*make_body_face(&painter), key_dir / "83.png");
  write_png(*make_body_face(nullptr), tex_dir / "keyboard_plain.png");
  std::vector<float> widths = {1.0f};
  for (float w : game::special_key_widths())
    if (std::find(widths.begin(), widths.end(), w) == widths.end()) widths.push_back(w);
  std::sort(widths.begin(), widths.end());
  for (float w : widths) {
    write_png(*make_plain_face(w), args.assets / plain_file(w));
    write_obj(keycap_mesh(w), args.assets / mesh_file(w),
              "Keycap, " + game::width_suffix(w) + " wide, face towards +z.");
  }
  write_png(*make_brush_mask(64), tex_dir / "leave_brush.png");
  write_png(*make_floor_face(), tex_dir / "floor.png");
  write_png(*make_flag_face(), tex_dir / "flag.png");
  // The desktop icon in the hicolor theme's sizes (the package installs them there).
  for (int n : {16, 24, 32, 48, 64, 128, 256, 512}) {
    const std::string size = std::to_string(n) + "x" + std::to_string(n);
    const fs::path dir = args.assets / "icons" / size;
    fs::create_directories(dir);
    write_png(*make_icon(n), dir / "keyswarm.png");
  }
  write_obj(body_mesh(), mesh_dir / "keyboard_body.obj",
            "Keyboard case, top face (texture 83) at z = 0 towards +z.");
  write_obj(floor_mesh(), mesh_dir / "floor_tile.obj",
            "Floor slab, tiled face on top at y = 0, one tile per unit.");
  write_obj(heart_mesh(), mesh_dir / "heart.obj", "Heart, facing -z.");
  fs::create_directories(args.assets / "sounds");
  for (const Effect& e : sound_effects()) {
    const ks::AudioClip clip = synthesise(e);
    if (!ks::write_wav(args.assets / clip.name, clip))
      throw std::runtime_error("cannot write " + (args.assets / clip.name).string());
  }

  // Keys: the standard key, the eleven wide keys from left to right, the key root, and the
  // key places.
  write_template(tpl_dir, "key0", key_template("key0", 1.0f));
  for (const KeyPlace& k : layout)
    if (k.special()) write_template(tpl_dir, "key_" + k.id, key_template("key_" + k.id, k.width));
  write_template(tpl_dir, "key_root", object("key_root"));
  {
    OJson pos = object("keys_pos");
    OJson children = OJson::array();
    for (const KeyPlace& k : layout)
      children.push_back(object(std::to_string(k.number), Vec3(k.x, k.y, 0)));
    pos["children"] = children;
    write_template(tpl_dir, "keys_pos", pos);
  }
  // The body sits behind the keys: its top face 0.21 units behind the keys' centre plane, so
  // the caps' bases (0.23 behind it) sink into it a little.
  {
    const game::BodySize b = game::keyboard_body();
    OJson body = object("keyboard", Vec3(0, 0, 0.21f), Vec3(0, 180, 0));
    body["components"] =
        OJson::array({renderer("meshes/keyboard_body.obj", "textures/keyboard_plain.png"),
                      box_collider(Vec3(b.width, b.height, b.depth), Vec3(0, 0, -b.depth * 0.5f))});
    write_template(tpl_dir, "keyboard_body", body);
  }

  // The painting scene's key models: one per key number under "keys_root" (83 is the body),
  // inactive, on layer 7 (the only layer the brush paints), each with its cap mesh, a mesh
  // collider (so that a ray cast yields the face's texture coordinate), a renderer that the
  // face loader enables, and the painting scene's texture component. Each is scaled so that
  // its face is kPaintedWidth units wide; the whole-keyboard view takes that scale too.
  {
    constexpr float kPaintedWidth = 1.6f;
    const game::BodySize b = game::keyboard_body();
    OJson root = object("keys_root");
    OJson children = OJson::array();
    auto painted = [&](int n, const std::string& mesh, const std::string& face, float width) {
      const float s = kPaintedWidth / width;
      OJson key = object(std::to_string(n), Vec3(0), Vec3(-90, 180, 0), Vec3(s, s, s));
      key["active"] = false;
      key["layer"] = 7;
      OJson rend = renderer(mesh, face);
      rend["enabled"] = false;
      key["components"] =
          OJson::array({rend, {{"type", "MeshCollider"}}, {{"type", "EditedFace"}}});
      children.push_back(key);
    };
    for (const KeyPlace& k : layout)
      painted(k.number, mesh_file(k.width), plain_file(k.width), k.width);
    painted(game::kBodyKeyNumber, "meshes/keyboard_body.obj", "textures/keyboard_plain.png",
            b.width);
    root["children"] = children;
    write_template(tpl_dir, "painting_keys", root);
    // The body of the whole-keyboard view: as the board's, with a mesh collider so that the
    // colour picker reads its face.
    OJson body = object("keyboard", Vec3(0, 0, 0.21f), Vec3(0, 180, 0));
    body["components"] =
        OJson::array({renderer("meshes/keyboard_body.obj", "textures/keyboard_plain.png"),
                      {{"type", "MeshCollider"}}});
    write_template(tpl_dir, "keyboard_body_view", body);
  }

  // The hero cube: one unit, at the origin, its face showing a key face. Its four pivots on
  // the edges parallel to z: pivot i is the lower edge on the +x side before roll i, each
  // roll turning the cube a further -90 degrees about z.
  {
    OJson cube = object("hero_cube");
    cube["components"] =
        OJson::array({renderer("cube", "textures/key_plain.png"), box_collider(Vec3(1, 1, 1))});
    const std::array<Vec2, 4> pivots = {Vec2(0.5f, -0.5f), Vec2(0.5f, 0.5f), Vec2(-0.5f, 0.5f),
                                        Vec2(-0.5f, -0.5f)};
    OJson children = OJson::array();
    for (int i = 0; i < 4; ++i)
      children.push_back(object("pivot_" + std::to_string(i), Vec3(pivots[i], 0)));
    cube["children"] = children;
    write_template(tpl_dir, "hero_cube", cube);
  }
  // The floor under the cube: its top at the cube's base. Its collider covers only the half
  // behind the track's middle (z 0 to 1), so the birds fly through the hearts' row in front.
  {
    OJson floor = object("floor", Vec3(0, -0.5f, 0));
    floor["components"] =
        OJson::array({renderer("meshes/floor_tile.obj", "textures/floor.png"),
                      box_collider(Vec3(kFloorLength, kFloorThickness, kFloorWidth * 0.5f),
                                   Vec3(0, -kFloorThickness * 0.5f, kFloorWidth * 0.25f))});
    write_template(tpl_dir, "floor_tile", floor);
  }
  // The win flag: a pole standing on the track with a chequered flag and a gold knob.
  {
    OJson flag = object("win_flag");
    OJson pole = object("pole", Vec3(0, 1.0f, 0), Vec3(0), Vec3(0.08f, 3.0f, 0.08f));
    pole["components"] = OJson::array({renderer("cube", "", {0.85f, 0.85f, 0.88f})});
    OJson cloth = object("cloth", Vec3(0.64f, 2.05f, 0), Vec3(0), Vec3(1.2f, 0.75f, 0.03f));
    cloth["components"] = OJson::array({renderer("cube", "textures/flag.png")});
    OJson knob = object("knob", Vec3(0, 2.56f, 0), Vec3(0), Vec3(0.18f, 0.18f, 0.18f));
    knob["components"] = OJson::array({renderer("sphere", "", {0.95f, 0.78f, 0.25f})});
    flag["children"] = OJson::array({pole, cloth, knob});
    write_template(tpl_dir, "win_flag", flag);
  }
  // The focus root and, under it, the focus point the flying keys are pulled to (the keys
  // group moves it to (0, h, a) with h from 3 and a from 10).
  {
    OJson root = object("key_focus_root");
    OJson point = object("key_focus", Vec3(0, 3, 10));
    point["tag"] = "key_focus";
    root["children"] = OJson::array({point});
    write_template(tpl_dir, "key_focus_root", root);
  }
  // A heart: tagged "heart", with a sphere collider the bird can touch.
  {
    OJson heart = object("heart");
    heart["tag"] = "heart";
    heart["components"] = OJson::array(
        {renderer("meshes/heart.obj", "", {0.92f, 0.16f, 0.26f}), sphere_collider(0.4f)});
    write_template(tpl_dir, "heart", heart);
  }
  // The bird: faces its own +z (the way it flies); turned 90 degrees about y it sets off
  // along +x, its side towards the player. Its rigid body floats (no gravity) with its
  // rotation held by the steering and its depth locked until it is released.
  {
    OJson bird = object("bird", Vec3(0), Vec3(0, 90, 0));
    bird["components"] = OJson::array({sphere_collider(0.35f),
                                       {{"type", "Rigidbody"},
                                        {"mass", 1},
                                        {"drag", 0},
                                        {"angular_drag", 0.05},
                                        {"use_gravity", false},
                                        {"is_kinematic", false},
                                        {"freeze_position_z", true},
                                        {"freeze_rotation_x", true},
                                        {"freeze_rotation_y", true},
                                        {"freeze_rotation_z", true}},
                                       {{"type", "Bird"}}});
    const Rgb feathers{0.25f, 0.55f, 0.92f}, belly{0.93f, 0.93f, 0.88f}, beak{0.98f, 0.62f, 0.16f},
        eye{0.05f, 0.05f, 0.07f};
    auto part = [](const std::string& name, Vec3 pos, Vec3 rot, Vec3 scale, const std::string& mesh,
                   Rgb c) {
      OJson o = object(name, pos, rot, scale);
      o["components"] = OJson::array({renderer(mesh, "", c)});
      return o;
    };
    bird["children"] = OJson::array({
        part("body", Vec3(0), Vec3(0), Vec3(0.46f, 0.42f, 0.66f), "sphere", feathers),
        part("belly", Vec3(0, -0.06f, 0.04f), Vec3(0), Vec3(0.40f, 0.32f, 0.52f), "sphere", belly),
        part("head", Vec3(0, 0.2f, 0.3f), Vec3(0), Vec3(0.34f, 0.34f, 0.34f), "sphere", feathers),
        part("beak", Vec3(0, 0.17f, 0.52f), Vec3(45, 0, 0), Vec3(0.1f, 0.1f, 0.1f), "cube", beak),
        part("eye_left", Vec3(0.14f, 0.26f, 0.38f), Vec3(0), Vec3(0.07f, 0.07f, 0.07f), "sphere",
             eye),
        part("eye_right", Vec3(-0.14f, 0.26f, 0.38f), Vec3(0), Vec3(0.07f, 0.07f, 0.07f), "sphere",
             eye),
        part("wing_left", Vec3(0.22f, 0.12f, -0.04f), Vec3(-25, 0, -20), Vec3(0.04f, 0.3f, 0.42f),
             "cube", feathers * 0.8f),
        part("wing_right", Vec3(-0.22f, 0.12f, -0.04f), Vec3(-25, 0, 20), Vec3(0.04f, 0.3f, 0.42f),
             "cube", feathers * 0.8f),
        part("tail", Vec3(0, 0.08f, -0.38f), Vec3(-20, 0, 0), Vec3(0.22f, 0.05f, 0.26f), "cube",
             feathers * 0.8f),
    });
    write_template(tpl_dir, "bird", bird);
  }
  // The puff where a heart is lost: a few soft pink-white balls (something must end it, as
  // it is never removed by the hearts manager).
  {
    OJson puff = object("heart_puff");
    puff["components"] = OJson::array({{{"type", "PopAndVanish"}}});
    const std::array<Vec3, 6> at = {Vec3(0, 0, 0),
                                    Vec3(0.28f, 0.12f, 0.05f),
                                    Vec3(-0.25f, 0.18f, 0),
                                    Vec3(0.1f, -0.26f, -0.05f),
                                    Vec3(-0.18f, -0.2f, 0.08f),
                                    Vec3(0.05f, 0.32f, -0.08f)};
    const std::array<float, 6> size = {0.5f, 0.32f, 0.3f, 0.28f, 0.24f, 0.22f};
    OJson balls = OJson::array();
    for (std::size_t i = 0; i < at.size(); ++i) {
      OJson b = object("puff_" + std::to_string(i), at[i], Vec3(0), Vec3(size[i]));
      b["components"] = OJson::array({renderer("sphere", "", {1.0f, 0.86f, 0.9f}, false, 0.75f)});
      balls.push_back(b);
    }
    puff["children"] = balls;
    write_template(tpl_dir, "heart_puff", puff);
  }
  // A milestone label: the remaining steps, under the track, in the title's yellow. A line
  // of 1.2 units puts the digits 0.6 units high just under the floor slab (its bottom at
  // y = -0.6, the label centred at y = -1): about 28 pixels at the default 540 x 960 window
  // when the camera rests 10 units away, 23 when it has pulled back to 12 during rolls.
  {
    OJson label = object("milestone_text");
    label["components"] = OJson::array({{{"type", "Text3D"},
                                         {"text", "11"},
                                         {"size", 1.2},
                                         {"color", colour({0.98f, 0.85f, 0.35f})},
                                         {"alignment", "middle_center"}}});
    write_template(tpl_dir, "milestone_text", label);
  }
  // The camera body of the keyboard scene: the body (the follow point that chases the cube,
  // and what pan and zoom move) holds the full-screen view `board_camera` (orthographic until the
  // intro ends) and the square view `square_camera`, the main camera, 10 units behind the body,
  // its viewport parked off screen until the run slides it in. The body starts turned (the
  // keyboard scene turns it a quarter turn about the view axis, so the keyboard lies along
  // a portrait screen and fills it at size 10.5); the intro turns it to the identity.
  {
    OJson body = object("camera_rig", Vec3(0), Vec3(12, -18, 0));
    OJson ui = object("board_camera", Vec3(0, 0, -30));
    ui["components"] = OJson::array({{{"type", "Camera"},
                                      {"main", false},
                                      {"depth", 0},
                                      {"orthographic", true},
                                      {"orthographic_size", 10.5},
                                      {"field_of_view", 60},
                                      {"far_clip", 500},
                                      {"background_color", colour({0, 0, 0})}}});
    OJson square = object("square_camera", Vec3(0, 0.4f, -10));
    square["tag"] = "MainCamera";
    square["components"] = OJson::array({{{"type", "Camera"},
                                          {"main", true},
                                          {"depth", 1},
                                          {"field_of_view", 60},
                                          {"viewport", OJson::array({-1, 0, 1, 1})},
                                          // The title screen's navy.
                                          {"background_color", colour({0.13f, 0.15f, 0.22f})}}});
    body["children"] = OJson::array({ui, square});
    write_template(tpl_dir, "camera_rig", body);
  }
  // A scene that shows the whole keyboard with every stock face, from the front
  // (keyswarm --scene showcase_keyboard): the body and the 83 keys as the keys group places
  // them, and a camera.
  {
    const fs::path scene_dir = args.assets / "scenes";
    fs::create_directories(scene_dir);
    const game::BodySize b = game::keyboard_body();
    OJson root = object("keyboard_root");
    OJson body = object("keyboard", Vec3(0, 0, 0.21f), Vec3(0, 180, 0));
    body["components"] =
        OJson::array({renderer("meshes/keyboard_body.obj", "textures/keys/83.png"),
                      box_collider(Vec3(b.width, b.height, b.depth), Vec3(0, 0, -b.depth * 0.5f))});
    OJson children = OJson::array({body});
    for (const KeyPlace& k : layout) {
      OJson key = object(std::to_string(k.number) + "_key", Vec3(k.x, k.y, 0), Vec3(0, 180, 0));
      key["tag"] = "key0";
      key["components"] = OJson::array(
          {renderer(mesh_file(k.width), "textures/keys/" + std::to_string(k.number) + ".png")});
      children.push_back(key);
    }
    root["children"] = children;
    OJson cam = object("MainCamera", Vec3(0, 8.6f, -31), Vec3(15.5f, 0, 0));
    cam["tag"] = "MainCamera";
    cam["components"] = OJson::array({{{"type", "Camera"},
                                       {"main", true},
                                       {"field_of_view", 60},
                                       {"background_color", colour({0.11f, 0.12f, 0.15f})}}});
    std::string text;
    pretty(OJson{{"objects", OJson::array({cam, root})}}, 0, text);
    write_text(scene_dir / "showcase_keyboard.json", text + "\n");
  }
  std::cout << "made " << layout.size() + 1 << " key faces, " << widths.size()
            << " keycap meshes and the props in " << args.assets.string() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]).rfind("-", 0) == 0) {
    std::cerr << "usage: make_assets ASSETS_DIR   (the repository's assets/ folder)\n";
    return 2;
  }
  try {
    run({fs::path(argv[1])});
  } catch (const std::exception& e) {
    std::cerr << "make_assets: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
