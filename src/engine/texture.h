// CPU-side textures: W x H texels of four 8-bit channels (red, green, blue, alpha).
//
// The memory copy is the truth; the GPU copy is refreshed only by an explicit upload(),
// which records the dirty rectangle for the renderer to pick up. Textures are shared by
// std::shared_ptr: whoever holds one (a material, a field, the undo history) keeps it alive.
//
// A texture may be made with its texels still to come (Texture::deferred): it knows its
// size at once and makes its texels on first use, when something reads or writes them,
// copies the texture or the renderer uploads it. Stock faces are loaded that way, so a
// scene pays for decoding only the faces it draws or reads. Until something changes its
// texels, such a texture can give them back (release_texels) and make them again from the
// same source at their next use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/gpu.h"

namespace ks {

struct Rgba8 {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

// Colour as four floats in 0..1.
struct Color {
  float r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

Rgba8 to_rgba8(const Color& c);
Color to_color(const Rgba8& c);

// A rectangle of texels: x, y of the first texel, then width and height.
struct TexRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
  friend bool operator==(const TexRect&, const TexRect&) = default;
};

class Texture {
 public:
  Texture() = default;
  Texture(int width, int height, bool mip_maps = true);

  // Writes the width x height texels of a deferred texture, rows of increasing y; the
  // texels start as zero (transparent black), which is what stays where it writes nothing.
  using Fill = std::function<void(std::span<Rgba8> texels)>;
  // A texture of this size whose texels `fill` makes on first use; `fill` runs once, and
  // again only after release_texels(). A fill that throws is not run again.
  static std::shared_ptr<Texture> deferred(int width, int height, bool mip_maps, Fill fill);
  // False while a deferred texture's texels are still to be made.
  bool texels_made() const { return made_; }
  // Frees the texels of a deferred texture that nothing has changed since they were made
  // (any write through pixels(), set_block, set_pixel, resize or assignment makes the texels
  // the only copy); they are made again from the source when next used. Returns whether it
  // freed them. The size, the GPU copy and the dirty rectangle stay as they are.
  bool release_texels();

  int width() const { return width_; }
  int height() const { return height_; }
  bool mip_maps() const { return mip_maps_; }
  std::string name;  // for logs and dumps (the asset path, or "" for run-time textures)

  // Replaces size and contents; the texels are given row by row, y increasing.
  void resize(int width, int height);
  std::span<Rgba8> pixels() {
    make_texels();
    fill_ = nullptr;  // written through, perhaps: the texels are the only copy now
    return pixels_;
  }
  std::span<const Rgba8> pixels() const {
    make_texels();
    return pixels_;
  }

  // Whole-texture and block access. Blocks are rows of increasing y, each row of
  // increasing x. Out-of-range rectangles are clipped to the texture; the vector returned
  // by get_block then holds only the clipped part, in the same order.
  std::vector<Rgba8> get_block(TexRect r) const;
  // The same into out, reusing its storage (for callers that read blocks every frame).
  void get_block(TexRect r, std::vector<Rgba8>& out) const;
  void set_block(TexRect r, std::span<const Rgba8> texels);
  // Single texel; x and y are clamped to the edge.
  Rgba8 get_pixel(int x, int y) const;
  void set_pixel(int x, int y, Rgba8 c);
  // Bilinear sample at normalised (u, v), texel centres at (i + 0.5) / W; clamped at edges.
  Color sample(float u, float v) const;

  // Makes the memory copy visible: records the changed rectangle (the whole texture when
  // no rectangle is given), or several, for the renderer's next upload. A no-op cost when
  // nothing draws. What changed is kept per band of kDirtyBand rows, one rectangle in each:
  // a stroke across the face sends the texels along it, not the rectangle around it.
  void upload();
  void upload(TexRect changed);
  void upload(std::span<const TexRect> changed);
  static constexpr int kDirtyBand = 32;
  // The rectangles that changed since the renderer last took them (none when nothing did;
  // they do not overlap, rows of increasing y), and the counter of uploads, so a renderer
  // can tell whether its GPU copy is current.
  std::vector<TexRect> take_dirty();
  std::uint64_t upload_count() const { return upload_count_; }

  // The renderer's GPU copy (see gpu.h); freed when the texture dies.
  GpuCopy& gpu() { return gpu_; }
  const GpuCopy& gpu() const { return gpu_; }
  ~Texture();
  Texture(const Texture& other);
  Texture& operator=(const Texture& other);
  Texture(Texture&&) = delete;
  Texture& operator=(Texture&&) = delete;

 private:
  // Runs a deferred texture's fill (once); texel access of every kind goes through it.
  void make_texels() const {
    if (!made_) make_deferred_texels();
  }
  void make_deferred_texels() const;

  int width_ = 0, height_ = 0;
  bool mip_maps_ = true;
  mutable std::vector<Rgba8> pixels_;
  mutable Fill fill_;  // a deferred texture's source, while the texels are what it makes
  mutable bool made_ = true;
  bool dirty_all_ = false;            // the whole texture changed
  std::vector<TexRect> dirty_bands_;  // else what changed in each band of rows (or none)
  std::uint64_t upload_count_ = 0;
  GpuCopy gpu_;
};

using TexturePtr = std::shared_ptr<Texture>;

// A deep copy of the texels (a new GPU object will be made for it on first use).
TexturePtr copy_texture(const Texture& t);

// The textures a game makes while it plays (faces read from the data folder, working
// copies, the undo history), made through here so the engine can count the live ones for
// its leak checks. It holds them weakly: only their users keep them alive. Textures loaded
// as assets belong to the asset store and are not counted here.
class Textures {
 public:
  TexturePtr make(int width, int height, bool mip_maps = true);
  TexturePtr copy(const Texture& t);
  // Counts a texture made elsewhere (by a decoder) and hands it back.
  TexturePtr add(TexturePtr t);
  // Textures made here that are still alive.
  std::size_t live() const;

 private:
  std::vector<std::weak_ptr<Texture>> made_;
  std::size_t prune_at_ = 64;
};

}  // namespace ks
