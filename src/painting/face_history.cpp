/*
 * Cuts a pushed face into tiles and puts it together again on demand. push compares the face with
 * the last state and shares the tiles that are equal, write copies a state's tiles back to their
 * places, and face wraps write with a new texture. Both directions rely on the same row-by-row
 * tile order and on kTile, so they must change together.
 */
#include "painting/face_history.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <unordered_set>

namespace game {

namespace {

static_assert(sizeof(ks::Rgba8) == 4, "texels are compared and copied as bytes");

// Whether tile t holds the texels of `face` (width W) from (x0, y0) on, of its own size.
bool holds(const FaceHistory::Tile& t, const ks::Rgba8* face, int W, int x0, int y0, int w, int h) {
  // Tiles at the right and bottom edges can be smaller than the one they are compared with, so the
  // sizes must agree first, or memcmp could read past t's texels.
  if (t.w != w || t.h != h) return false;
  for (int y = 0; y < h; ++y)
    if (std::memcmp(face + static_cast<std::size_t>(y0 + y) * W + x0,
                    t.texels.data() + static_cast<std::size_t>(y) * w,
                    static_cast<std::size_t>(w) * sizeof(ks::Rgba8)) != 0)
      return false;
  return true;
}

}  // namespace

void FaceHistory::push(const ks::Texture& face) {
  auto s = std::make_shared<State>();
  s->width = face.width();
  s->height = face.height();
  s->mip_maps = face.mip_maps();
  s->name = face.name;
  const int W = s->width, H = s->height;
  // Rounded up, so that a partial tile covers the remainder: a width of 100 gives (100 + 31) / 32
  // = 4 columns, the last one 4 texels wide.
  const int cols = (W + kTile - 1) / kTile, rows = (H + kTile - 1) / kTile;
  const State* prev = states_.empty() ? nullptr : states_.back().get();
  // Tiles are matched by index, and an index means the same place only while both faces have the
  // same size.
  const bool same_size = prev != nullptr && prev->width == W && prev->height == H;
  const ks::Rgba8* px = face.pixels().data();
  s->tiles.reserve(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows));
  std::shared_ptr<const Tile> last_made;
  for (int ty = 0; ty < rows; ++ty)
    for (int tx = 0; tx < cols; ++tx) {
      const int x0 = tx * kTile, y0 = ty * kTile;
      const int w = std::min(kTile, W - x0), h = std::min(kTile, H - y0);
      const std::size_t i = s->tiles.size();
      if (same_size && holds(*prev->tiles[i], px, W, x0, y0, w, h)) {
        s->tiles.push_back(prev->tiles[i]);  // unchanged since the last state
        continue;
      }
      // Tiles shared with the previous state do not update last_made, so it may lie further back
      // than the direct neighbour.
      if (last_made && holds(*last_made, px, W, x0, y0, w, h)) {
        s->tiles.push_back(last_made);  // the same as the tile made just before
        continue;
      }
      auto t = std::make_shared<Tile>();
      t->w = w;
      t->h = h;
      t->texels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
      for (int y = 0; y < h; ++y)
        std::memcpy(t->texels.data() + static_cast<std::size_t>(y) * w,
                    px + static_cast<std::size_t>(y0 + y) * W + x0,
                    static_cast<std::size_t>(w) * sizeof(ks::Rgba8));
      last_made = t;
      s->tiles.push_back(std::move(t));
    }
  states_.push_back(std::move(s));
}

void FaceHistory::drop_first() {
  if (!states_.empty()) states_.erase(states_.begin());
}

void FaceHistory::keep_first(std::size_t n) {
  // Without the check a larger n would make resize append null states, which write would
  // dereference.
  if (n < states_.size()) states_.resize(n);
}

void FaceHistory::write(std::size_t i, ks::Texture& out) const {
  const State& s = *states_.at(i);
  if (out.width() != s.width || out.height() != s.height)
    throw std::invalid_argument("FaceHistory::write: the texture is not the state's size");
  const int W = s.width;
  const int cols = (W + kTile - 1) / kTile;
  ks::Rgba8* px = out.pixels().data();
  for (std::size_t k = 0; k < s.tiles.size(); ++k) {
    const Tile& t = *s.tiles[k];
    // Tile k sits in column k % cols and row k / cols: with 4 columns, tile 6 starts at texel (64,
    // 32).
    const int x0 = static_cast<int>(k % static_cast<std::size_t>(cols)) * kTile;
    const int y0 = static_cast<int>(k / static_cast<std::size_t>(cols)) * kTile;
    for (int y = 0; y < t.h; ++y)
      std::memcpy(px + static_cast<std::size_t>(y0 + y) * W + x0,
                  t.texels.data() + static_cast<std::size_t>(y) * t.w,
                  static_cast<std::size_t>(t.w) * sizeof(ks::Rgba8));
  }
}

ks::TexturePtr FaceHistory::face(std::size_t i, ks::Textures& textures) const {
  const State& s = *states_.at(i);
  ks::TexturePtr t = textures.make(s.width, s.height, s.mip_maps);
  t->name = s.name;
  write(i, *t);
  return t;
}

std::size_t FaceHistory::texel_bytes() const {
  std::unordered_set<const Tile*> seen;
  std::size_t bytes = 0;
  for (const auto& s : states_)
    for (const auto& t : s->tiles)
      if (seen.insert(t.get()).second) bytes += t->texels.size() * sizeof(ks::Rgba8);
  return bytes;
}

}  // namespace game
