/*
 * Turns UTF-8 text into quads that sample a glyph atlas, with FreeType supplying the bitmaps.
 * layout() decodes the text, maps each character to a glyph index and asks glyph() for it; on a
 * cache miss that renders the bitmap, finds room through pack() and copies it into the atlas. The
 * atlas holds one byte per texel and gains rows as shelves fill. Changed rows gather in a dirty
 * range until take_atlas_dirty() hands it to the uploader, so upload has to follow layout. A
 * generation number ties cached glyphs and finished layouts to the atlas contents they were made
 * from.
 */
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "engine/json_file.h"
#include "platform/text.h"

namespace ks {

// Never fails: malformed input yields U+FFFD and decoding goes on. For example C3 A9 gives cp = 3,
// then (3 << 6) | 0x29 = 0xE9.
std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is an upper bound and the loop does
  // not reallocate.
  out.reserve(s.size());
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    const unsigned char c = byte(i);
    int extra = 0;
    char32_t cp = 0, min = 0;
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
      // A stray continuation byte (80 to BF) or a lead of F8 and above.
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    bool ok = true;
    std::size_t k = i + 1;
    for (int e = 0; e < extra; ++e, ++k) {
      if (k >= s.size() || (byte(k) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (byte(k) & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80. Surrogates and values
    // past 0x10FFFF are not characters either.
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // Skip the lead byte only, so a following byte is read again as a character start.
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i = k;
  }
  return out;
}

struct Font::Glyph {
  int w = 0, h = 0;       // bitmap size
  int left = 0, top = 0;  // bearing: bitmap's left edge and top edge from the pen/baseline
  float advance = 0;
  int ax = 0, ay = 0;  // position in the atlas
  // Atlas generation the position belongs to; ax and ay mean nothing under another one.
  std::uint64_t generation = 0;
};

// The FreeType state and the caches. The face has one current pixel size, shared by metrics and
// glyph loading, so set_size() must come before either reads from it.
struct Font::Impl {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  // Must stay unchanged for as long as the face lives, since FreeType does not copy a memory font.
  std::string file_bytes;  // the font file, read whole: FreeType reads the face from it
  int current_size = 0;
  std::unordered_map<std::uint64_t, Glyph> glyphs;
  struct Metrics {
    float ascender, descender, height;
  };
  std::unordered_map<int, Metrics> metrics;
  std::u32string scratch;

  void set_size(int px) {
    if (px != current_size) {
      FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px));
      current_size = px;
    }
  }
  // FreeType gives these in 1/64 pixel, so 1152 becomes 18.0. The descender is normally negative,
  // as it lies below the baseline.
  const Metrics& metrics_for(int px) {
    auto it = metrics.find(px);
    if (it != metrics.end()) return it->second;
    set_size(px);
    const FT_Size_Metrics& m = face->size->metrics;
    Metrics mm{static_cast<float>(m.ascender) / 64.0f, static_cast<float>(m.descender) / 64.0f,
               static_cast<float>(m.height) / 64.0f};
    return metrics.emplace(px, mm).first->second;
  }
};

Font::Font(const std::filesystem::path& file, int face_index) : impl_(std::make_unique<Impl>()) {
  // Read through the bounded reader, so a FIFO or a huge file under the name cannot hang the
  // game or fill its memory (the game's font is 75 KB).
  try {
    impl_->file_bytes = read_whole_file(file, std::size_t{32} << 20);
  } catch (const FileError& e) {
    throw FontError("cannot load font " + file.string() + ": " + e.what());
  }
  if (FT_Init_FreeType(&impl_->lib) != 0) throw FontError("cannot start FreeType");
  const FT_Error e =
      FT_New_Memory_Face(impl_->lib, reinterpret_cast<const FT_Byte*>(impl_->file_bytes.data()),
                         static_cast<FT_Long>(impl_->file_bytes.size()), face_index, &impl_->face);
  if (e != 0) {
    // The destructor does not run when a constructor throws, so the library has to be released
    // here.
    FT_Done_FreeType(impl_->lib);
    impl_->lib = nullptr;
    throw FontError("cannot load font " + file.string() + " (FreeType error " + std::to_string(e) +
                    ")");
  }
}

Font::~Font() {
  // The face goes before the library that owns it, and both before impl_ frees the font bytes.
  if (impl_->face != nullptr) FT_Done_Face(impl_->face);
  if (impl_->lib != nullptr) FT_Done_FreeType(impl_->lib);
}

bool Font::has_glyph(char32_t c) const {
  return FT_Get_Char_Index(impl_->face, c) != 0;
}

// Lists each missing character once, in order of first appearance. Line breaks are left out
// because layout() never draws them.
std::u32string Font::missing_glyphs(std::string_view utf8) const {
  std::u32string out;
  for (char32_t c : decode_utf8(utf8))
    if (c != U'\n' && c != U'\r' && !has_glyph(c) && out.find(c) == std::u32string::npos)
      out.push_back(c);
  return out;
}

// Keeps the allocated rows but blanks them and marks them all dirty, so the texture loses the old
// glyphs too. The new generation invalidates every position handed out before.
void Font::reset_atlas() {
  std::fill(atlas_.begin(), atlas_.end(), std::uint8_t{0});
  ++generation_;
  shelf_x_ = shelf_y_ = shelf_h_ = 0;
  dirty_y0_ = 0;
  dirty_y1_ = atlas_rows();
}

// Rows only grow, up to atlas_size(). From 64 rows, a request for 70 gives max(70, 96, 64) = 96;
// the first request gives at least 64.
void Font::keep_rows(int rows) {
  const int had = atlas_rows();
  if (rows <= had) return;
  // Grown by half again at least, so a scene's glyphs cost a few reallocations.
  rows = std::min(atlas_size(), std::max({rows, had + had / 2, 64}));
  atlas_.resize(static_cast<std::size_t>(rows) * atlas_size(), 0);
  // The added rows must be uploaded even though they are blank, as the texture starts without
  // defined contents. An empty dirty range starts at the old end; otherwise the range is stretched
  // to cover both.
  dirty_y0_ = dirty_y0_ >= dirty_y1_ ? had : std::min(dirty_y0_, had);
  dirty_y1_ = rows;
}

// Shelf packing: glyphs go left to right, and a new shelf opens below the tallest glyph of the
// last one. The spare column and row keep linear filtering from blending in a neighbour. Returns
// false when nothing fits, either for this glyph or for the space left.
bool Font::pack(int w, int h, int& x, int& y) {
  constexpr int pad = 1;
  if (w + pad > atlas_size() || h + pad > atlas_size()) return false;
  if (shelf_x_ + w + pad > atlas_size()) {
    shelf_y_ += shelf_h_;
    shelf_x_ = 0;
    shelf_h_ = 0;
  }
  if (shelf_y_ + h + pad > atlas_size()) return false;
  x = shelf_x_;
  y = shelf_y_;
  shelf_x_ += w + pad;
  shelf_h_ = std::max(shelf_h_, h + pad);
  keep_rows(shelf_y_ + shelf_h_);  // the glyph and the empty row under it
  return true;
}

// The pointer is good only until the next call, which may clear the cache. Null means that
// FreeType could not load the glyph or that it cannot fit the atlas.
const Font::Glyph* Font::glyph(std::uint32_t index, int px) {
  // Size in the high half, glyph index in the low half, so one glyph at two sizes has two entries.
  const std::uint64_t key = (static_cast<std::uint64_t>(px) << 32) | index;
  auto it = impl_->glyphs.find(key);
  if (it != impl_->glyphs.end() && it->second.generation == generation_) return &it->second;
  impl_->set_size(px);
  if (FT_Load_Glyph(impl_->face, index, FT_LOAD_RENDER) != 0) return nullptr;
  const FT_GlyphSlot slot = impl_->face->glyph;
  Glyph g;
  g.w = static_cast<int>(slot->bitmap.width);
  g.h = static_cast<int>(slot->bitmap.rows);
  g.left = slot->bitmap_left;
  g.top = slot->bitmap_top;
  g.advance = static_cast<float>(slot->advance.x) / 64.0f;
  g.generation = generation_;
  // A blank glyph such as a space takes no atlas room but is still cached for its advance.
  if (g.w > 0 && g.h > 0) {
    if (!pack(g.w, g.h, g.ax, g.ay)) {
      // Full: start a new atlas. Texts laid out earlier see the generation change and lay
      // themselves out again.
      reset_atlas();
      impl_->glyphs.clear();
      // The glyph was stamped before the reset; with the old number it would miss the cache on
      // every later lookup.
      g.generation = generation_;
      if (!pack(g.w, g.h, g.ax, g.ay)) return nullptr;  // larger than the whole atlas
    }
    const FT_Bitmap& b = slot->bitmap;
    for (int row = 0; row < g.h; ++row) {
      const unsigned char* src = b.buffer + static_cast<std::ptrdiff_t>(row) * b.pitch;
      std::uint8_t* dst = atlas_.data() + static_cast<std::size_t>(g.ay + row) * atlas_size() +
                          static_cast<std::size_t>(g.ax);
      std::copy(src, src + g.w, dst);
    }
    if (dirty_y0_ >= dirty_y1_) {
      dirty_y0_ = g.ay;
      dirty_y1_ = g.ay + g.h;
    } else {
      dirty_y0_ = std::min(dirty_y0_, g.ay);
      dirty_y1_ = std::max(dirty_y1_, g.ay + g.h);
    }
  }
  return &(impl_->glyphs[key] = g);
}

// The range is half open, y0 to y1 - 1, and empty when y0 >= y1. It is forgotten here, so the
// caller must upload it.
void Font::take_atlas_dirty(int& y0, int& y1) {
  y0 = dirty_y0_;
  y1 = dirty_y1_;
  dirty_y0_ = dirty_y1_ = 0;
}

// Works with y upwards from the box's bottom left corner. Each line is walked twice, because its
// width must be known before its first glyph can be placed.
void Font::layout(std::string_view text, int pixel_size, float box_w, float box_h, TextAlign align,
                  float line_spacing, TextLayout& out) {
  out.glyphs.clear();
  out.missing = 0;
  out.width = out.height = 0;
  pixel_size = std::clamp(pixel_size, 1, 512);
  std::u32string& cps = impl_->scratch;
  cps = decode_utf8(text);
  const Impl::Metrics m = impl_->metrics_for(pixel_size);
  const float line_h = m.height * line_spacing;
  const std::uint64_t gen_before = generation_;

  // Line widths first (for alignment), then placement.
  int lines = 1;
  for (char32_t c : cps) lines += c == U'\n' ? 1 : 0;
  const float block_h = static_cast<float>(lines - 1) * line_h + (m.ascender - m.descender);
  // The enum is read as a 3 x 3 grid: value 5 gives va = 1, ha = 2, which is middle and right.
  // With box_h 100 and block_h 40, top becomes 100, 70 or 40 for va 0, 1 or 2.
  const int va = static_cast<int>(align) / 3, ha = static_cast<int>(align) % 3;
  float top = box_h;
  if (va == 1) top = (box_h + block_h) * 0.5f;
  if (va == 2) top = block_h;
  out.height = static_cast<float>(lines) * line_h;
  out.line_height = line_h;

  std::size_t start = 0;
  int line = 0;
  // The <= gives empty text one pass and a trailing newline its own empty line, matching the count
  // in lines.
  while (start <= cps.size()) {
    std::size_t end = cps.find(U'\n', start);
    if (end == std::u32string::npos) end = cps.size();
    float width = 0;
    for (std::size_t i = start; i < end; ++i) {
      if (cps[i] == U'\r') continue;
      const FT_UInt gi = FT_Get_Char_Index(impl_->face, cps[i]);
      // Not counted here; the placement loop counts it, so a missing character adds one and not
      // two.
      if (gi == 0) continue;
      if (const Glyph* g = glyph(gi, pixel_size)) width += g->advance;
    }
    out.width = std::max(out.width, width);
    float pen = 0;
    if (ha == 1) pen = (box_w - width) * 0.5f;
    if (ha == 2) pen = box_w - width;
    // Line origins sit on whole pixels, so glyph texels are not smeared across two pixels by a
    // fractional start.
    pen = std::round(pen);
    const float baseline = std::round(top - m.ascender - static_cast<float>(line) * line_h);
    for (std::size_t i = start; i < end; ++i) {
      if (cps[i] == U'\r') continue;
      const FT_UInt gi = FT_Get_Char_Index(impl_->face, cps[i]);
      if (gi == 0) {
        ++out.missing;
        continue;
      }
      const Glyph* g = glyph(gi, pixel_size);
      if (g == nullptr) continue;
      if (g->w > 0 && g->h > 0) {
        const float s = static_cast<float>(atlas_size());
        PlacedGlyph p;
        p.x0 = pen + static_cast<float>(g->left);
        p.x1 = p.x0 + static_cast<float>(g->w);
        p.y1 = baseline + static_cast<float>(g->top);
        p.y0 = p.y1 - static_cast<float>(g->h);
        p.u0 = static_cast<float>(g->ax) / s;
        p.u1 = static_cast<float>(g->ax + g->w) / s;
        p.v1 = static_cast<float>(g->ay) / s;  // bitmap row 0 is the glyph's top
        p.v0 = static_cast<float>(g->ay + g->h) / s;
        out.glyphs.push_back(p);
      }
      // Blank glyphs move the pen too, though they add no quad.
      pen += g->advance;
    }
    ++line;
    start = end + 1;
  }
  // The atlas filled up while this text was placed: its first glyphs point into the old
  // atlas, so lay it out once more into the fresh one.
  if (generation_ != gen_before) {
    const std::uint64_t g2 = generation_;
    layout(text, pixel_size, box_w, box_h, align, line_spacing, out);
    if (generation_ != g2) out.glyphs.clear();  // the text alone overflows the atlas
  }
  out.atlas_generation = generation_;
}

}  // namespace ks
