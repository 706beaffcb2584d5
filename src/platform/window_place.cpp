#include <algorithm>
#include <cmath>

#include "platform/window.h"

namespace ks {

namespace {

// How much of the title bar (its first 100 x 40 at the window's top-left) lies on `r`.
long title_on(const ScreenRect& r, int x, int y, int w, const WindowFrame& f) {
  const int tx = x - f.left, ty = y - std::max(f.top, 0);
  const int tw = std::min(w + f.left + f.right, 100), th = std::max(f.top, 40);
  const int ix = std::max(tx, r.x), iy = std::max(ty, r.y);
  const int ax = std::min(tx + tw, r.x + r.w), ay = std::min(ty + th, r.y + r.h);
  return ax > ix && ay > iy ? static_cast<long>(ax - ix) * (ay - iy) : 0;
}

}  // namespace

ScreenRect place_window(int w, int h, std::optional<int> x, std::optional<int> y,
                        const std::vector<ScreenRect>& usable, const WindowFrame& f) {
  if (usable.empty() || w <= 0 || h <= 0) return {x.value_or(0), y.value_or(0), w, h};
  // The display of the remembered place: the one holding most of its title bar, when a
  // good part of it (800 square pixels) is on one.
  const ScreenRect* area = &usable.front();
  bool remembered = false;
  if (x && y) {
    long best = 0;
    for (const ScreenRect& r : usable)
      if (const long on = title_on(r, *x, *y, w, f); on > best) {
        best = on;
        area = &r;
      }
    remembered = best >= 800;
    if (!remembered) area = &usable.front();
  }
  // Shrunk to fit with its frame, keeping its shape.
  const int room_w = std::max(area->w - f.left - f.right, 1);
  const int room_h = std::max(area->h - f.top - f.bottom, 1);
  const double k =
      std::min({1.0, static_cast<double>(room_w) / w, static_cast<double>(room_h) / h});
  ScreenRect out;
  out.w = std::max(1, static_cast<int>(std::floor(w * k)));
  out.h = std::max(1, static_cast<int>(std::floor(h * k)));
  const int min_x = area->x + f.left, max_x = area->x + area->w - f.right - out.w;
  const int min_y = area->y + f.top, max_y = area->y + area->h - f.bottom - out.h;
  if (remembered) {
    out.x = std::clamp(*x, min_x, std::max(min_x, max_x));
    out.y = std::clamp(*y, min_y, std::max(min_y, max_y));
  } else {
    out.x = min_x + (max_x - min_x) / 2;
    out.y = min_y + (max_y - min_y) / 2;
  }
  return out;
}

}  // namespace ks
