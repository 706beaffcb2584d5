/*
 * Keeps a texture's texels in memory, makes deferred ones on demand and records which rectangles
 * the renderer still has to fetch. Reads and writes of texels first go through make_texels(),
 * which runs a pending fill; the writers then drop fill_, because the texels can no longer be made
 * again from it. Writing a block or a pixel marks nothing as changed: the caller follows it with
 * upload(), which gathers rectangles per band until take_dirty() hands them over and clears them.
 * Textures keeps weak references to the textures passed through it, so that the live ones can be
 * counted.
 */
#include "engine/texture.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ks {

namespace {
// Values outside 0..1 are clamped first, since the cast would otherwise wrap; 0.5 gives 127.5,
// which lround takes to 128.
std::uint8_t to_byte(float f) {
  const float c = std::clamp(f, 0.0f, 1.0f);
  return static_cast<std::uint8_t>(std::lround(c * 255.0f));
}

// No overlap gives the all-zero rectangle, so callers' loops run zero times. In an 8 x 8 texture,
// {-2, 3, 5, 4} becomes {0, 3, 3, 4}.
TexRect clip(TexRect r, int w, int h) {
  const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
  const int x1 = std::min(r.x + r.w, w), y1 = std::min(r.y + r.h, h);
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

// An empty rectangle is skipped rather than merged, or its zero x and y would stretch the result
// to the origin.
TexRect unite(TexRect a, TexRect b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
  return {x0, y0, x1 - x0, y1 - y0};
}
}  // namespace

Rgba8 to_rgba8(const Color& c) {
  return {to_byte(c.r), to_byte(c.g), to_byte(c.b), to_byte(c.a)};
}
Color to_color(const Rgba8& c) {
  return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
}

Texture::Texture(int width, int height, bool mip_maps) : mip_maps_(mip_maps) {
  resize(width, height);
}

std::shared_ptr<Texture> Texture::deferred(int width, int height, bool mip_maps, Fill fill) {
  if (width < 0 || height < 0) throw std::invalid_argument("texture size must not be negative");
  auto t = std::make_shared<Texture>();
  // The size is set directly because resize() would allocate the texels at once.
  t->width_ = width;
  t->height_ = height;
  t->mip_maps_ = mip_maps;
  t->dirty_all_ = true;
  t->fill_ = std::move(fill);
  t->made_ = false;
  return t;
}

void Texture::make_deferred_texels() const {
  // Taken out first: the fill may look at the texture, and a fill that throws is not retried.
  Fill fill = std::move(fill_);
  fill_ = nullptr;
  made_ = true;
  pixels_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), Rgba8{});
  if (!fill) return;
  // If this throws, fill_ stays empty: later reads get the zeros plus whatever was written, and
  // release_texels() returns false.
  fill(pixels_);
  fill_ = std::move(fill);  // kept, to make the texels again after release_texels()
}

bool Texture::release_texels() {
  if (!made_ || !fill_) return false;
  // Swapping with a temporary gives the memory back; clear() would keep the capacity.
  std::vector<Rgba8>().swap(pixels_);
  made_ = false;
  return true;
}

Texture::~Texture() = default;

Texture::Texture(const Texture& other)
    : name(other.name),
      width_(other.width_),
      height_(other.height_),
      mip_maps_(other.mip_maps_),
      dirty_all_(true) {
  // A deferred source is filled before its texels are copied. The copy gets no fill, so its own
  // texels cannot be released.
  other.make_texels();
  pixels_ = other.pixels_;
}

Texture& Texture::operator=(const Texture& other) {
  if (this == &other) return *this;
  // Comes before any change here, so a fill that throws leaves this texture as it was.
  other.make_texels();
  fill_ = nullptr;
  made_ = true;
  name = other.name;
  width_ = other.width_;
  height_ = other.height_;
  mip_maps_ = other.mip_maps_;
  pixels_ = other.pixels_;
  upload();
  return *this;
}

void Texture::resize(int width, int height) {
  if (width < 0 || height < 0) throw std::invalid_argument("texture size must not be negative");
  fill_ = nullptr;
  made_ = true;
  width_ = width;
  height_ = height;
  pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), Rgba8{});
  dirty_all_ = true;
  dirty_bands_.clear();
}

std::vector<Rgba8> Texture::get_block(TexRect r) const {
  std::vector<Rgba8> out;
  get_block(r, out);
  return out;
}

void Texture::get_block(TexRect r, std::vector<Rgba8>& out) const {
  make_texels();
  const TexRect c = clip(r, width_, height_);
  out.clear();
  out.reserve(static_cast<std::size_t>(c.w) * static_cast<std::size_t>(c.h));
  for (int y = c.y; y < c.y + c.h; ++y) {
    const auto row = pixels_.begin() + static_cast<std::ptrdiff_t>(y) * width_;
    out.insert(out.end(), row + c.x, row + c.x + c.w);
  }
}

void Texture::set_block(TexRect r, std::span<const Rgba8> texels) {
  // The order matters: making the texels puts the fill back into fill_, so it can only be dropped
  // afterwards, and the texels around the block must exist first.
  make_texels();
  fill_ = nullptr;
  if (r.w <= 0 || r.h <= 0) return;
  if (texels.size() < static_cast<std::size_t>(r.w) * static_cast<std::size_t>(r.h))
    throw std::invalid_argument("set_block: fewer texels than the rectangle holds");
  const TexRect c = clip(r, width_, height_);
  for (int y = c.y; y < c.y + c.h; ++y) {
    // The source is laid out for the unclipped r, so the clipped-off rows and columns are skipped.
    // With r = {-2, -1, 4, 3}, row y = 0 starts at 1 * 4 + 2 = 6.
    const std::size_t src = static_cast<std::size_t>(y - r.y) * r.w + (c.x - r.x);
    std::copy_n(texels.begin() + static_cast<std::ptrdiff_t>(src), c.w,
                pixels_.begin() + static_cast<std::ptrdiff_t>(y) * width_ + c.x);
  }
}

Rgba8 Texture::get_pixel(int x, int y) const {
  make_texels();
  // Without texels the upper clamp bound could be -1, below the lower one, which std::clamp does
  // not allow.
  if (pixels_.empty()) return {};
  x = std::clamp(x, 0, width_ - 1);
  y = std::clamp(y, 0, height_ - 1);
  return pixels_[static_cast<std::size_t>(y) * width_ + x];
}

void Texture::set_pixel(int x, int y, Rgba8 c) {
  make_texels();
  fill_ = nullptr;
  // Unlike get_pixel, a position outside is ignored, not moved to the edge.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  pixels_[static_cast<std::size_t>(y) * width_ + x] = c;
}

Color Texture::sample(float u, float v) const {
  make_texels();
  if (pixels_.empty()) return {};
  // With a width of 4, u = 0.5 gives fx = 1.5, an equal mix of texels 1 and 2. At u = 0, fx = -0.5
  // floors to -1, and get_pixel clamps both neighbours' columns to 0.
  const float fx = u * width_ - 0.5f, fy = v * height_ - 0.5f;
  const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
  const float tx = fx - x0, ty = fy - y0;
  const Color c00 = to_color(get_pixel(x0, y0)), c10 = to_color(get_pixel(x0 + 1, y0));
  const Color c01 = to_color(get_pixel(x0, y0 + 1)), c11 = to_color(get_pixel(x0 + 1, y0 + 1));
  auto mix = [](float a, float b, float t) { return a + (b - a) * t; };
  auto bl = [&](float Color::*ch) {
    return mix(mix(c00.*ch, c10.*ch, tx), mix(c01.*ch, c11.*ch, tx), ty);
  };
  return {bl(&Color::r), bl(&Color::g), bl(&Color::b), bl(&Color::a)};
}

void Texture::upload() {
  upload({0, 0, width_, height_});
}

void Texture::upload(TexRect changed) {
  upload(std::span<const TexRect>(&changed, 1));
}

void Texture::upload(std::span<const TexRect> changed) {
  // Counts every call, even one whose rectangles all fall outside or are already covered.
  ++upload_count_;
  if (dirty_all_) return;
  for (const TexRect& c : changed) {
    const TexRect r = clip(c, width_, height_);
    if (r.empty()) continue;
    if (r.w == width_ && r.h == height_) {
      dirty_all_ = true;
      dirty_bands_.clear();
      return;
    }
    // The part of r in each band of rows it meets widens that band's rectangle.
    dirty_bands_.resize(static_cast<std::size_t>((height_ + kDirtyBand - 1) / kDirtyBand));
    // For rows 20 to 69 this visits bands 0, 1 and 2 with rows 20-31, 32-63 and 64-69.
    for (int band = r.y / kDirtyBand; band * kDirtyBand < r.y + r.h; ++band) {
      const int y0 = std::max(r.y, band * kDirtyBand);
      const int y1 = std::min(r.y + r.h, (band + 1) * kDirtyBand);
      TexRect& d = dirty_bands_[static_cast<std::size_t>(band)];
      d = unite(d, {r.x, y0, r.w, y1 - y0});
    }
  }
}

std::vector<TexRect> Texture::take_dirty() {
  std::vector<TexRect> out;
  if (dirty_all_) {
    if (width_ > 0 && height_ > 0) out.push_back({0, 0, width_, height_});
  } else {
    for (const TexRect& d : dirty_bands_) {
      if (d.empty()) continue;
      // A band that goes on the one above with the same columns joins it (a whole upload
      // of many bands stays one rectangle).
      if (!out.empty()) {
        TexRect& last = out.back();
        // Rows 20-31 and 32-63 over the same columns become one rectangle of 44 rows.
        if (last.x == d.x && last.w == d.w && last.y + last.h == d.y) {
          last.h += d.h;
          continue;
        }
      }
      out.push_back(d);
    }
  }
  dirty_all_ = false;
  // The bands are emptied but not removed, so the next upload reuses their storage.
  std::fill(dirty_bands_.begin(), dirty_bands_.end(), TexRect{});
  return out;
}

TexturePtr copy_texture(const Texture& t) {
  return std::make_shared<Texture>(t);
}

TexturePtr Textures::make(int width, int height, bool mip_maps) {
  return add(std::make_shared<Texture>(width, height, mip_maps));
}

TexturePtr Textures::copy(const Texture& t) {
  return add(copy_texture(t));
}

TexturePtr Textures::add(TexturePtr t) {
  if (!t) return t;
  // The dead are dropped whenever the list has doubled since the last time, so it stays
  // within twice the live count and adding costs O(1) on average.
  if (made_.size() >= prune_at_) {
    std::erase_if(made_, [](const std::weak_ptr<Texture>& w) { return w.expired(); });
    // With 10 survivors the next pruning waits for 64 entries, with 50 for 100.
    prune_at_ = std::max<std::size_t>(64, made_.size() * 2);
  }
  made_.push_back(t);
  return t;
}

// Counts by scanning, as expired entries stay in the list until add() prunes it.
std::size_t Textures::live() const {
  return static_cast<std::size_t>(std::count_if(
      made_.begin(), made_.end(), [](const std::weak_ptr<Texture>& w) { return !w.expired(); }));
}

}  // namespace ks
