// Text: a FreeType font, its glyph atlas, and the layout of multi-line strings.
//
// The game ships one font, a subset of Noto Sans CJK SC with ASCII and every character the
// game's texts use (assets/fonts/, remade by tools/make_font_subset.sh). Glyphs are
// rasterised on first use at the pixel size they are drawn at and kept in one
// single-channel atlas; when the atlas is full it is cleared and refilled with what the
// following frames draw.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/mathx.h"

namespace ks {

// Where the lines of a text sit in its box: vertical part first, as in "upper_left".
enum class TextAlign {
  upper_left,
  upper_center,
  upper_right,
  middle_left,
  middle_center,
  middle_right,
  lower_left,
  lower_center,
  lower_right
};

// UTF-8 to code points; malformed bytes become U+FFFD.
std::u32string decode_utf8(std::string_view s);

class FontError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One placed glyph of a laid-out text, in pixels of the raster size, relative to the box's
// lower-left corner (y up), with its atlas texture coordinates.
struct PlacedGlyph {
  float x0, y0, x1, y1;
  float u0, v0, u1, v1;
};

struct TextLayout {
  std::vector<PlacedGlyph> glyphs;
  int missing = 0;                     // characters the font has no glyph for (drawn as nothing)
  float width = 0;                     // widest line, pixels
  float height = 0;                    // lines x line height, pixels
  float line_height = 0;               // pixels from one baseline to the next
  std::uint64_t atlas_generation = 0;  // the atlas the texture coordinates refer to
};

class Font {
 public:
  // Loads face `face_index` of a font file; throws FontError when it cannot.
  explicit Font(const std::filesystem::path& file, int face_index = 0);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  bool has_glyph(char32_t c) const;
  // Characters of `text` without a glyph (line breaks are not characters to draw).
  std::u32string missing_glyphs(std::string_view utf8) const;

  // Lays out `text` at `pixel_size` (pixels per em) into a box of `box_w` x `box_h` pixels
  // with the given alignment; lines are split at '\n' only. `line_spacing` multiplies the
  // font's line height. Rasterises glyphs the atlas lacks. The result's coordinates are
  // valid while atlas_generation() is unchanged.
  void layout(std::string_view text, int pixel_size, float box_w, float box_h, TextAlign align,
              float line_spacing, TextLayout& out);

  // Atlas: one channel of 8 bits, atlas_size() x atlas_size(), row 0 at v = 0. Glyphs are
  // packed from the top down, and only the rows down to the last shelf are kept
  // (atlas_rows() rows of atlas_size() texels); the rows below them are empty.
  static constexpr int atlas_size() { return 2048; }
  const std::vector<std::uint8_t>& atlas_pixels() const { return atlas_; }
  int atlas_rows() const { return static_cast<int>(atlas_.size() / atlas_size()); }
  std::uint64_t atlas_generation() const { return generation_; }
  // Rows of the atlas changed since the last call (y0, y1 exclusive); y0 >= y1: none.
  void take_atlas_dirty(int& y0, int& y1);

  // Renderer's GL texture for the atlas.
  std::uint32_t gpu_texture = 0;

 private:
  struct Glyph;
  struct Impl;
  const Glyph* glyph(std::uint32_t glyph_index, int pixel_size);
  bool pack(int w, int h, int& x, int& y);
  // Keeps at least `rows` rows (new ones empty, and to be uploaded).
  void keep_rows(int rows);
  void reset_atlas();

  std::unique_ptr<Impl> impl_;
  std::vector<std::uint8_t> atlas_;
  std::uint64_t generation_ = 1;
  int shelf_x_ = 0, shelf_y_ = 0, shelf_h_ = 0;
  int dirty_y0_ = 0, dirty_y1_ = 0;
};

}  // namespace ks
